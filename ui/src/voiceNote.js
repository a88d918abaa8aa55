const SIGN_IN_MARKERS = ["keyring", "authentication", "sign-in", "active authentication"];

export function voiceErrorMessage(error, fallback) {
  const text = error !== null && typeof error === "object" && "message" in error ? String(error.message) : String(error);
  const lower = text.toLowerCase();
  if (SIGN_IN_MARKERS.some((marker) => lower.includes(marker))) {
    return "Sign in again to load this voice note’s recording and transcript.";
  }
  return `${fallback} ${text}`;
}

export function transcriptStatusLine(status) {
  switch (status) {
    case "failed":
      return "Transcription could not be completed. The recording is still available.";
    case "processing":
      return "Transcribing this recording…";
    case "completed":
      return "Transcription completed, but no speech text was returned.";
    default:
      return "Waiting for transcription…";
  }
}

export function isPendingTranscription(status) {
  return status === "queued" || status === "processing";
}

export function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
