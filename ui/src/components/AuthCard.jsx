import { useState } from "react";
import { useAppStore } from "../store/useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { openUrl } from "../platform/index.js";

function signInErrorText(error) {
  const text = error instanceof Error ? error.message : error == null ? "" : String(error);
  return text || "Failed to sign in";
}

export default function AuthCard() {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState(null);

  // Runs to the end even when the panel (and so this card) is closed meanwhile.
  const signIn = async () => {
    setWaiting(true);
    setError(null);
    try {
      const { authorization_url: authorizationUrl } = await hostCommands.startAuthFlow();
      await openUrl(authorizationUrl);
      const { identity } = await hostCommands.completeAuthFlow();
      const store = useAppStore.getState();
      store.setAuthState({ isAuthenticated: true, identity, lastTokenRefresh: Date.now() });
      await store.loadNotes();
      useAppStore.getState().performSync();
    } catch (failure) {
      setError(signInErrorText(failure));
    } finally {
      setWaiting(false);
    }
  };

  return (
    <div className="auth-card">
      <p className="auth-subtitle">Sync your notes across all devices</p>
      <button type="button" className="primary-button" disabled={waiting} onClick={signIn}>
        {waiting ? "Waiting for Microsoft…" : "Sign in with Microsoft"}
      </button>
      {waiting && (
        <p className="instructions">
          Finish signing in in your browser. This window will update automatically.
        </p>
      )}
      {error && <div className="error-message">{error}</div>}
    </div>
  );
}
