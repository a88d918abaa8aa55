import { transcriptStatusLine } from "../voiceNote.js";

export default function VoiceNoteSection({ voice }) {
  const { voiceDetails, audioUrl, isLoadingRecording, voiceErrorText } = voice;
  const duration = voiceDetails?.durationSeconds;
  const transcript = voiceDetails?.transcript;
  return (
    <div className="voice-note-display">
      <section className="voice-playback" aria-label="Voice recording">
        <div className="voice-heading">
          <span className="voice-dot" aria-hidden="true">
            ●
          </span>
          <div className="voice-heading-copy">
            <strong>Recorded audio</strong>
            <small>{duration ? `${duration} seconds` : "Voice note"}</small>
          </div>
        </div>
        {isLoadingRecording && <p className="voice-status">Loading recording…</p>}
        {audioUrl && <audio controls preload="metadata" src={audioUrl} />}
        {voiceErrorText !== "" && <p className="voice-error">{voiceErrorText}</p>}
      </section>
      <section className="voice-transcript" aria-label="Transcript">
        <strong>Transcript</strong>
        {transcript ? (
          <p>{transcript}</p>
        ) : (
          <p className="voice-status">{transcriptStatusLine(voiceDetails?.transcriptionStatus)}</p>
        )}
      </section>
    </div>
  );
}
