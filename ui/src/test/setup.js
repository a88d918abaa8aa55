import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { initialAppState, useAppStore } from "../store/useAppStore.js";
import { installFakeBridge } from "./fakeBridge.js";

// jsdom's InputEvent leaves out inputType, by which the page tells a paste from typing.
if (!("inputType" in InputEvent.prototype)) {
  const JsdomInputEvent = InputEvent;
  globalThis.InputEvent = class InputEvent extends JsdomInputEvent {
    constructor(type, init = {}) {
      super(type, init);
      Object.defineProperty(this, "inputType", { value: init.inputType ?? "" });
    }
  };
  window.InputEvent = globalThis.InputEvent;
}

beforeEach(() => {
  useAppStore.setState(initialAppState);
  window.localStorage.clear();
  installFakeBridge();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
