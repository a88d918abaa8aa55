import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { initialAppState, useAppStore } from "../store/useAppStore.js";
import { installFakeBridge } from "./fakeBridge.js";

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
