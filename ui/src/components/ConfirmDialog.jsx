import { useCallback, useRef, useState } from "react";

// Note windows are not granted the shell's message dialog, so they ask inside the page.
export function useConfirm() {
  const [question, setQuestion] = useState(null);
  const resolver = useRef(null);

  const ask = useCallback(
    (message) =>
      new Promise((resolve) => {
        resolver.current = resolve;
        setQuestion(message);
      }),
    [],
  );

  const answer = (value) => {
    const resolve = resolver.current;
    resolver.current = null;
    setQuestion(null);
    resolve?.(value);
  };

  const dialog =
    question === null ? null : (
      <div className="confirm-overlay">
        <div className="confirm-box" role="alertdialog" aria-modal="true" aria-label="Delete note">
          <p>{question}</p>
          <div className="confirm-actions">
            <button type="button" className="confirm-cancel" onClick={() => answer(false)} autoFocus>
              Cancel
            </button>
            <button type="button" className="confirm-ok" onClick={() => answer(true)}>
              Delete
            </button>
          </div>
        </div>
      </div>
    );

  return { ask, dialog };
}
