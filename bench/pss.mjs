// Proportional set size of a process and its descendants (the application
// and its WebKit web and network processes, which may sit under a sandbox
// launcher), read from /proc.
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

function children() {
  const byParent = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

export function tree(pid) {
  const byParent = children();
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(byParent.get(p) ?? []));
  }
  return out;
}

export function pssKb(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

export function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// Lets the pages settle, then takes the median of five samples of the whole
// tree; `processes` is the last sample, process by process.
export async function measure(appPid, settleMs = 3000) {
  await sleep(settleMs);
  const samples = [];
  let last = [];
  for (let i = 0; i < 5; i++) {
    last = tree(appPid).map((pid) => ({ pid, comm: commOf(pid), kb: pssKb(pid) }));
    samples.push(last.reduce((sum, p) => sum + p.kb, 0));
    await sleep(300);
  }
  samples.sort((a, b) => a - b);
  return { totalKb: samples[2], processes: last };
}

export const mb = (kb) => (kb / 1024).toFixed(1);
