import { useEffect, useRef, useState } from "react";
import { hostCommands } from "../hostCommands.js";
import { decodeBase64, isPendingTranscription, voiceErrorMessage } from "../voiceNote.js";

const POLL_INTERVAL_MS = 5000;

// Recording and transcript of a voice note; `note` is the note window's current note.
export function useVoiceNote(note, isVoice) {
  const [voiceDetails, setVoiceDetails] = useState(null);
  const [audioUrl, setAudioUrl] = useState("");
  const [isLoadingRecording, setIsLoadingRecording] = useState(false);
  const [voiceErrorText, setVoiceErrorText] = useState("");
  const mounted = useRef(true);
  const refreshing = useRef(false);
  const noteId = note?.id ?? null;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!isVoice || noteId === null) return undefined;
    let dropped = false;
    let objectUrl = "";
    setIsLoadingRecording(true);
    setVoiceErrorText("");

    hostCommands.getVoiceNoteDetails(noteId).then(
      (details) => {
        if (!dropped) setVoiceDetails(details);
      },
      (error) => {
        if (!dropped) setVoiceErrorText(voiceErrorMessage(error, "Voice-note details could not be loaded."));
      },
    );

    hostCommands
      .getVoiceRecording(noteId)
      .then((recording) => {
        if (dropped) return;
        const blob = new Blob([decodeBase64(recording.dataBase64)], { type: recording.mimeType });
        objectUrl = URL.createObjectURL(blob);
        setAudioUrl(objectUrl);
      })
      .catch((error) => {
        if (!dropped) setVoiceErrorText(voiceErrorMessage(error, "Recording could not be loaded."));
      })
      .finally(() => {
        if (!dropped) setIsLoadingRecording(false);
      });

    return () => {
      dropped = true;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [isVoice, noteId]);

  const status = voiceDetails?.transcriptionStatus;
  const polling = isVoice && noteId !== null && isPendingTranscription(status);

  // `note` is a dependency on purpose: a replaced note (after a save or pin) restarts the timer.
  useEffect(() => {
    if (!polling) return undefined;
    const timer = setInterval(async () => {
      if (refreshing.current) return;
      refreshing.current = true;
      try {
        const details = await hostCommands.getVoiceNoteDetails(noteId);
        if (mounted.current) setVoiceDetails(details);
      } catch (error) {
        if (mounted.current) {
          setVoiceErrorText(voiceErrorMessage(error, "Transcript status could not be refreshed."));
        }
      } finally {
        refreshing.current = false;
      }
    }, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [polling, status, note, noteId]);

  return { voiceDetails, audioUrl, isLoadingRecording, voiceErrorText };
}
