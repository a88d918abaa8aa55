import { useCallback, useState } from "react";
import { useAppStore, signedOutState } from "../store/useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { errorToText } from "../platform/index.js";

// Held by the library window so the notice and the error outlast closing the panel.
export function useAccountActions() {
  const [signingOut, setSigningOut] = useState(false);
  const [signOutError, setSignOutError] = useState(null);
  const [signedOut, setSignedOut] = useState(false);

  const handleSignOut = useCallback(async () => {
    setSigningOut(true);
    setSignOutError(null);
    setSignedOut(false);
    try {
      await hostCommands.signOut();
      const { setAuthState, loadNotes } = useAppStore.getState();
      setAuthState(signedOutState);
      await loadNotes();
      setSignedOut(true);
    } catch (error) {
      setSignOutError(errorToText(error));
    } finally {
      setSigningOut(false);
    }
  }, []);

  return { signingOut, signOutError, signedOut, handleSignOut };
}
