import { useEffect, useRef, useState } from "react";
import { useAppStore } from "./store/useAppStore.js";
import LibraryWindow from "./components/LibraryWindow.jsx";
import ZevezeNote from "./components/ZevezeNote.jsx";

function readAddress() {
  const query = new URLSearchParams(window.location.search);
  return {
    noteId: query.get("noteId"),
    startInEditMode: query.get("edit") === "true",
    // set by the host when it loaded the page again after its web process ended
    afterFault: query.get("afterFault") === "true",
  };
}

export default function App() {
  // the address is read once: a note window never changes what it shows
  const [{ noteId, startInEditMode, afterFault }] = useState(readAddress);
  const initialize = useAppStore((state) => state.initialize);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    initialize();
  }, [initialize]);

  if (typeof noteId === "string" && noteId !== "") {
    return <ZevezeNote noteId={noteId} startInEditMode={startInEditMode} afterFault={afterFault} />;
  }
  return <LibraryWindow />;
}
