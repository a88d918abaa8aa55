import { invoke } from "./bridge.js";

export { invoke, listen, emit, errorToText } from "./bridge.js";
export { currentWindow } from "./window.js";
export { registerShortcut, unregisterShortcut } from "./shortcuts.js";

export function readClipboardText() {
  return invoke("shell:clipboard.read_text", {});
}

export function openUrl(url) {
  return invoke("shell:opener.open_url", { url });
}

export async function confirmDialog(message, options = {}) {
  const answer = await invoke("shell:dialog.confirm", { message, ...options });
  return answer === true;
}
