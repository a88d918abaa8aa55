import { act } from "@testing-library/react";
import { vi } from "vitest";

export const NOT_FOUND = (name) => `Command ${name} not found`;

// Stands in for the host's script message handler that answers with JSON text. Each command
// answers through a handler that tests replace; unknown host commands are declined as the host
// declines them.
export function installFakeBridge() {
  const calls = [];
  const handlers = new Map();
  const defaults = {
    get_all_notes: () => [],
    get_auth_state: () => {
      throw NOT_FOUND("get_auth_state");
    },
    "shell:event.emit": ({ event, payload }) => {
      // the shell delivers an emitted event to every window, the sender included
      setTimeout(() => window.__norvane_dispatch(event, payload), 0);
      return null;
    },
    "shell:dialog.confirm": () => true,
    "shell:clipboard.read_text": () => "",
  };
  const postMessage = async (message) => {
    const { cmd, args } = JSON.parse(message);
    calls.push({ cmd, args });
    const handler = handlers.get(cmd) ?? defaults[cmd];
    if (handler) return JSON.stringify((await handler(args)) ?? null);
    if (cmd.startsWith("shell:")) return "null";
    throw NOT_FOUND(cmd);
  };
  window.webkit = { messageHandlers: { norvaneJson: { postMessage } } };

  return {
    calls,
    on(cmd, handler) {
      handlers.set(cmd, handler);
      return this;
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    names() {
      return calls.map((call) => call.cmd);
    },
    dispatch(name, payload = null) {
      act(() => window.__norvane_dispatch(name, payload));
    },
  };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function makeNote(fields = {}) {
  return {
    id: "n1",
    type: "text",
    title: "",
    content: "",
    color: "sand",
    pinned: false,
    archived: false,
    deletedAt: null,
    version: 1,
    syncState: "pending",
    createdAt: "2024-01-01T00:00:00+00:00",
    updatedAt: "2024-01-01T00:00:00+00:00",
    checklistItems: [],
    ...fields,
  };
}

// Lets pending promise callbacks run, also under fake timers.
export async function flush(times = 5) {
  for (let i = 0; i < times; i += 1) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

// Moves fake timers on and lets what they started settle.
export async function advance(ms) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
}
