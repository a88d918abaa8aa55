import { describe, expect, test } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import LibraryWindow from "./LibraryWindow.jsx";
import { useAppStore } from "../store/useAppStore.js";
import { deferred, flush, installFakeBridge } from "../test/fakeBridge.js";

const identity = { tid: "t1", oid: "o1", email: "ada@example.com", name: "Ada" };

async function openAccount() {
  render(<LibraryWindow />);
  await flush();
  fireEvent.click(screen.getByTitle("Settings & account"));
}

const hostNames = (bridge) => bridge.names().filter((n) => !n.startsWith("shell:shortcut"));

describe("sign-in card", () => {
  test("starts the flow, opens the address, waits for completion, then reloads and syncs", async () => {
    const completion = deferred();
    const bridge = installFakeBridge()
      .on("start_auth_flow", () => ({ authorization_url: "https://login.example/authorize?x=1" }))
      .on("complete_auth_flow", () => completion.promise)
      .on("trigger_sync", () => new Promise(() => {}));
    await openAccount();
    bridge.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await flush();
    expect(screen.getByRole("button", { name: "Waiting for Microsoft…" })).toBeDisabled();
    expect(
      screen.getByText("Finish signing in in your browser. This window will update automatically."),
    ).toBeInTheDocument();
    expect(bridge.callsOf("shell:opener.open_url")).toEqual([{ url: "https://login.example/authorize?x=1" }]);
    completion.resolve({ identity });
    await flush();
    expect(hostNames(bridge)).toEqual([
      "start_auth_flow",
      "shell:opener.open_url",
      "complete_auth_flow",
      "get_all_notes",
      "trigger_sync",
    ]);
    expect(useAppStore.getState().authState).toMatchObject({ isAuthenticated: true, identity });
    expect(typeof useAppStore.getState().authState.lastTokenRefresh).toBe("number");
    expect(screen.getByText("ada@example.com")).toBeInTheDocument();
    expect(screen.getByText("t1:o1")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Syncing…/ })).toBeDisabled();
  });

  test.each([
    ["the host declines the command", () => {
      throw "Command start_auth_flow not found";
    }, "Command start_auth_flow not found"],
    ["an Error object", () => {
      throw new Error("OAuth redirect URI must include a port");
    }, "OAuth redirect URI must include a port"],
    ["an empty rejection", () => {
      throw "";
    }, "Failed to sign in"],
  ])("a failure by %s shows its text and leaves the store signed out", async (_, answer, text) => {
    installFakeBridge().on("start_auth_flow", answer);
    await openAccount();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await flush();
    expect(document.querySelector(".error-message")).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).not.toBeDisabled();
    expect(useAppStore.getState().authState.isAuthenticated).toBe(false);
  });
});

describe("a sign-in given up in a closed panel", () => {
  test.each([
    ["completes", (second) => second.resolve({ identity }), "ada@example.com"],
    ["fails", (second) => second.reject("Microsoft sign-in failed: access_denied"), null],
  ])("leaves the reopened panel's card to the next attempt, which %s", async (_, settle, email) => {
    const attempts = [deferred(), deferred()];
    let started = 0;
    installFakeBridge()
      .on("start_auth_flow", () => ({ authorization_url: `https://login.example/authorize?n=${started}` }))
      .on("complete_auth_flow", () => attempts[started++].promise)
      .on("trigger_sync", () => new Promise(() => {}));
    await openAccount();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    fireEvent.click(screen.getByTitle("Settings & account"));
    // A new, idle card; its attempt ends the first one in the host.
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await flush();
    expect(started).toBe(2);
    attempts[0].reject("Sign-in was cancelled");
    await flush();
    expect(screen.getByRole("button", { name: "Waiting for Microsoft…" })).toBeDisabled();
    expect(document.querySelector(".error-message")).toBeNull();
    expect(useAppStore.getState().authState.isAuthenticated).toBe(false);

    settle(attempts[1]);
    await flush();
    if (email) {
      expect(screen.getByText(email)).toBeInTheDocument();
      expect(useAppStore.getState().authState).toMatchObject({ isAuthenticated: true, identity });
    } else {
      expect(document.querySelector(".error-message")).toHaveTextContent("Microsoft sign-in failed: access_denied");
      expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).not.toBeDisabled();
    }
  });
});

describe("signed-in account", () => {
  test("without email it reads Signed in; a failed sign-out shows the host's text and keeps the account", async () => {
    useAppStore.setState({
      authState: { isAuthenticated: true, identity: { ...identity, email: null }, lastTokenRefresh: 1 },
    });
    installFakeBridge().on("sign_out", () => {
      throw "Failed to delete tokens from keyring";
    });
    await openAccount();
    expect(screen.getByText("Signed in")).toBeInTheDocument();
    expect(screen.getByText("Connected to Kovrel Cloud")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Could not sign out: Failed to delete tokens from keyring");
    expect(useAppStore.getState().authState.isAuthenticated).toBe(true);
  });

  test("signing out clears the store, reloads the notes and the notice outlasts the panel", async () => {
    useAppStore.setState({ authState: { isAuthenticated: true, identity, lastTokenRefresh: 1 } });
    const result = deferred();
    const bridge = installFakeBridge().on("sign_out", () => result.promise);
    await openAccount();
    bridge.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    expect(screen.getByRole("button", { name: "Signing out…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Sync now/ })).toBeDisabled();
    result.resolve(null);
    await flush();
    expect(hostNames(bridge).slice(0, 2)).toEqual(["sign_out", "get_all_notes"]);
    expect(useAppStore.getState().authState).toEqual({ isAuthenticated: false, identity: null, lastTokenRefresh: null });
    fireEvent.click(screen.getByLabelText("Close settings"));
    fireEvent.click(screen.getByTitle("Settings & account"));
    expect(screen.getByText("Signed out. Saved account credentials were cleared.")).toBeInTheDocument();
  });

  test("a failed clear in the signed-out form uses its own prefix", async () => {
    installFakeBridge().on("sign_out", () => {
      throw "Command sign_out not found";
    });
    await openAccount();
    fireEvent.click(screen.getByRole("button", { name: "Clear saved account" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Could not clear saved sign-in: Command sign_out not found");
  });
});
