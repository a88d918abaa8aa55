import { act } from "@testing-library/react";
import { vi } from "vitest";

export const NOT_FOUND = (name) => `Command ${name} not found`;

// Stands in for the host's script message handler that answers with JSON text. Each command
// answers through a handler that tests replace; unknown host commands are declined as the host
// declines them.
export function installFakeBridge() {
  const calls = [];
  const handlers = new Map();
  const markers = { sent: 0, seen: 0, held: false, missed: [] };
  window.__norvane_markers_seen = () => markers.seen;
  // The catcher's word to the host that the page went on without a marker.
  window.__norvane_marker_missed = (number, waited) => markers.missed.push({ number, waited });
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
    // The host's key marker: sent behind the keys typed so far, and taken by the page (as the
    // host's catcher script takes it) once the test lets it through, at once unless held.
    "shell:window.key_marker": () => bridge.sendMarker(),
    // Asked once the page has taken a marker: the host ends a composition in progress and sends a
    // marker behind it, which comes at once here.
    "shell:window.end_composition": () => {
      markers.sent += 1;
      setTimeout(() => bridge.deliverMarkers(), 0);
      return markers.sent;
    },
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

  const bridge = {
    markers,
    // A marker sent as the host sends one; its number.
    sendMarker() {
      markers.sent += 1;
      if (!markers.held) setTimeout(() => bridge.deliverMarkers(), 0);
      return markers.sent;
    },
    holdMarkers() {
      markers.held = true;
    },
    // Every marker sent so far reaches the page.
    deliverMarkers() {
      while (markers.seen < markers.sent) {
        markers.seen += 1;
        window.dispatchEvent(new Event("norvane-key-marker"));
      }
    },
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
  return bridge;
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

// Lets a step that waits for the host's key marker run to its end: its call, the marker, the task
// after it and what that starts.
export async function settle(rounds = 4) {
  await flush();
  for (let i = 0; i < rounds; i += 1) await advance(1);
}

// Moves fake timers on and lets what they started settle.
export async function advance(ms) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
}
