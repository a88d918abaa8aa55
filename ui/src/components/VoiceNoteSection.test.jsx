import { beforeEach, describe, expect, test, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import ZevezeNote from "./ZevezeNote.jsx";
import { voiceErrorMessage } from "../voiceNote.js";
import { advance, deferred, flush, installFakeBridge, makeNote } from "../test/fakeBridge.js";

const HINT = "Sign in again to load this voice note’s recording and transcript.";
let bridge;

const details = (fields) => ({
  recordingId: "r1",
  durationSeconds: null,
  sizeBytes: 10,
  mimeType: "audio/mp4",
  transcript: null,
  transcriptionStatus: null,
  transcriptionLocale: null,
  ...fields,
});

async function openVoice(fields = {}) {
  bridge.on("get_note", () => makeNote({ type: "voice", title: "Memo", ...fields }));
  const view = render(<ZevezeNote noteId="n1" />);
  await flush();
  return view;
}


beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge().on("get_voice_recording", () => new Promise(() => {}));
  URL.createObjectURL = vi.fn(() => "blob:audio-1");
  URL.revokeObjectURL = vi.fn();
});

describe("voiceErrorMessage", () => {
  test.each([
    ["No active authentication", HINT],
    ["Token refresh failed: AUTHENTICATION required", HINT],
    ["Failed to read keyring", HINT],
    ["sign-in has expired", HINT],
    [new Error("Recording request failed (404 Not Found): "), "Recording could not be loaded. Recording request failed (404 Not Found): "],
    ["Failed to request voice recording", "Recording could not be loaded. Failed to request voice recording"],
  ])("%s gives %j", (error, line) => {
    expect(voiceErrorMessage(error, "Recording could not be loaded.")).toBe(line);
  });
});

describe("voice section", () => {
  test.each([
    [42, "42 seconds"],
    [1, "1 seconds"],
    [0, "Voice note"],
    [null, "Voice note"],
  ])("duration %j reads %j", async (durationSeconds, text) => {
    bridge.on("get_voice_note_details", () => details({ durationSeconds, transcriptionStatus: "completed" }));
    const { container } = await openVoice();
    expect(container.querySelector(".voice-heading small")).toHaveTextContent(text);
  });

  test.each([
    [{ transcriptionStatus: "failed" }, "Transcription could not be completed. The recording is still available."],
    [{ transcriptionStatus: "processing" }, "Transcribing this recording…"],
    [{ transcriptionStatus: "completed" }, "Transcription completed, but no speech text was returned."],
    [{ transcriptionStatus: "queued" }, "Waiting for transcription…"],
    [{ transcriptionStatus: "failed", transcript: "hello there" }, "hello there"],
  ])("details %j show %j", async (fields, text) => {
    bridge.on("get_voice_note_details", () => details(fields));
    await openVoice();
    expect(screen.getByRole("region", { name: "Transcript" })).toHaveTextContent(text);
  });

  test("signed out both requests fail: the sign-in hint, no player, waiting transcript; no Edit button", async () => {
    bridge
      .on("get_voice_note_details", () => {
        throw "No active authentication";
      })
      .on("get_voice_recording", () => {
        throw "No active authentication";
      });
    const { container } = await openVoice();
    expect(container.querySelector(".voice-error")).toHaveTextContent(HINT);
    expect(container.querySelector("audio")).toBeNull();
    expect(screen.getByText("Waiting for transcription…")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Edit" })).toBeNull();
    expect(container.querySelector(".note-display")).toHaveAttribute("title", "Voice note");
  });

  test("the recording plays from an object URL and the details error line stays", async () => {
    const recording = deferred();
    bridge
      .on("get_voice_note_details", () => {
        throw "API request failed (500 Internal Server Error): oops";
      })
      .on("get_voice_recording", () => recording.promise);
    const { container, unmount } = await openVoice();
    expect(screen.getByText("Loading recording…")).toBeInTheDocument();
    recording.resolve({ dataBase64: btoa("abc"), mimeType: "audio/mp4" });
    await flush();
    const audio = container.querySelector("audio");
    expect(audio).toHaveAttribute("src", "blob:audio-1");
    expect(audio).toHaveAttribute("preload", "metadata");
    expect(URL.createObjectURL.mock.calls[0][0].type).toBe("audio/mp4");
    expect(container.querySelector(".voice-error")).toHaveTextContent(
      "Voice-note details could not be loaded. API request failed (500 Internal Server Error): oops",
    );
    expect(screen.queryByText("Loading recording…")).toBeNull();
    unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:audio-1");
  });

  test("bad Base64 is reported as a recording failure", async () => {
    bridge
      .on("get_voice_note_details", () => details({}))
      .on("get_voice_recording", () => ({ dataBase64: "%%%", mimeType: "audio/mp4" }));
    const { container } = await openVoice();
    expect(container.querySelector(".voice-error").textContent).toMatch(/^Recording could not be loaded\. /);
    expect(container.querySelector("audio")).toBeNull();
  });

  test("queued details are asked again every 5000 ms until the status settles", async () => {
    const answers = [
      details({ transcriptionStatus: "queued" }),
      details({ transcriptionStatus: "queued" }),
      details({ transcriptionStatus: "processing" }),
      details({ transcriptionStatus: "completed", transcript: "final words" }),
    ];
    let n = 0;
    bridge.on("get_voice_note_details", () => answers[Math.min(n++, answers.length - 1)]);
    await openVoice();
    const count = () => bridge.callsOf("get_voice_note_details").length;
    expect(count()).toBe(1);
    await advance(4999);
    expect(count()).toBe(1);
    await advance(1);
    expect(count()).toBe(2);
    await advance(5000);
    expect(count()).toBe(3);
    expect(screen.getByText("Transcribing this recording…")).toBeInTheDocument();
    await advance(5000);
    expect(count()).toBe(4);
    expect(screen.getByText("final words")).toBeInTheDocument();
    await advance(20000);
    expect(count()).toBe(4);
  });

  test("a failing poll shows its line and polling goes on", async () => {
    let n = 0;
    bridge.on("get_voice_note_details", () => {
      n += 1;
      if (n === 2) throw "Failed to send GET request";
      return details({ transcriptionStatus: "queued" });
    });
    const { container } = await openVoice();
    await advance(5000);
    expect(container.querySelector(".voice-error")).toHaveTextContent(
      "Transcript status could not be refreshed. Failed to send GET request",
    );
    await advance(5000);
    expect(bridge.callsOf("get_voice_note_details")).toHaveLength(3);
  });

  test("opened in edit mode it shows the editor and still fetches the audio", async () => {
    bridge.on("get_note", () => makeNote({ type: "voice" })).on("get_voice_note_details", () => details({}));
    const { container } = render(<ZevezeNote noteId="n1" startInEditMode />);
    await flush();
    expect(container.querySelector(".voice-note-display")).toBeNull();
    expect(container.querySelector(".content-input")).not.toBeNull();
    expect(bridge.callsOf("get_voice_recording")).toEqual([{ noteId: "n1" }]);
  });
});
