import { useEffect, useRef, useState } from "react";
import { useAppStore } from "./store/useAppStore.js";
import LibraryWindow from "./components/LibraryWindow.jsx";
import ZevezeNote from "./components/ZevezeNote.jsx";

function readAddress() {
  const query = new URLSearchParams(window.location.search);
  return { noteId: query.get("noteId"), startInEditMode: query.get("edit") === "true" };
}

export default function App() {
  // the address is read once: a note window never changes what it shows
  const [{ noteId, startInEditMode }] = useState(readAddress);
  const initialize = useAppStore((state) => state.initialize);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    initialize();
  }, [initialize]);

  if (typeof noteId === "string" && noteId !== "") {
    return <ZevezeNote noteId={noteId} startInEditMode={startInEditMode} />;
  }
  return <LibraryWindow />;
}
