// Loaded before every test file (node --import): gives each test and hook
// that sets no timeout of its own the suite's limit, so that a test stuck on
// something without a bound of its own fails with "test timed out" and the
// file goes on. (Under `node --test`, Node 20 applies --test-timeout to each
// file as a whole, not to its tests.)
import { createRequire, syncBuiltinESMExports } from "node:module";

const LIMIT_MS = Number(process.env.NORVANE_E2E_TEST_TIMEOUT_MS ?? 120_000);

const nodeTest = createRequire(import.meta.url)("node:test");
const withLimit = (options) =>
  options?.timeout === undefined ? { ...options, timeout: LIMIT_MS } : options;

// test(name?, options?, fn?)
for (const key of ["test", "it"]) {
  const original = nodeTest[key];
  const limited = function (...args) {
    const fnAt = args.findIndex((a) => typeof a === "function");
    const optionsAt = args.findIndex((a) => a !== null && typeof a === "object");
    if (optionsAt >= 0) args[optionsAt] = withLimit(args[optionsAt]);
    else args.splice(fnAt >= 0 ? fnAt : args.length, 0, withLimit(undefined));
    return original.apply(this, args);
  };
  Object.assign(limited, original);
  nodeTest[key] = limited;
}
// before(fn?, options?)
for (const key of ["before", "after", "beforeEach", "afterEach"]) {
  const original = nodeTest[key];
  nodeTest[key] = function (fn, options) {
    return original.call(this, fn, withLimit(options));
  };
}
syncBuiltinESMExports();
