import { useAppStore } from "../store/useAppStore.js";
import AuthCard from "./AuthCard.jsx";
import UiIcon from "./UiIcon.jsx";

export default function AccountSettings({ account }) {
  const authState = useAppStore((state) => state.authState);
  const isSyncing = useAppStore((state) => state.isSyncing);
  const performSync = useAppStore((state) => state.performSync);
  const { signingOut, signOutError, signedOut, handleSignOut } = account;

  if (authState.isAuthenticated) {
    const identity = authState.identity ?? {};
    return (
      <div className="auth-info">
        <div className="account-row">
          <span className="status-dot" />
          <div className="account-copy">
            <strong>{identity.email || "Signed in"}</strong>
            <span>Connected to Kovrel Cloud</span>
          </div>
        </div>
        <div className="auth-details">
          {identity.tid}:{identity.oid}
        </div>
        {signOutError != null && (
          <p className="account-error" role="alert">
            Could not sign out: {signOutError}
          </p>
        )}
        <div className="account-actions">
          <button type="button" className="secondary-button sign-out-button" disabled={signingOut} onClick={handleSignOut}>
            {signingOut ? "Signing out…" : "Sign out"}
          </button>
          <button
            type="button"
            className="sync-button-large"
            disabled={isSyncing || signingOut}
            onClick={() => performSync()}
          >
            <UiIcon name="sync" />
            {isSyncing ? "Syncing…" : "Sync now"}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="auth-prompt">
      <p>Sign in to sync your notes across devices.</p>
      {signedOut && (
        <p className="account-success" role="status">
          Signed out. Saved account credentials were cleared.
        </p>
      )}
      <AuthCard />
      {signOutError != null && (
        <p className="account-error" role="alert">
          Could not clear saved sign-in: {signOutError}
        </p>
      )}
      <button type="button" className="secondary-button clear-sign-in-button" disabled={signingOut} onClick={handleSignOut}>
        {signingOut ? "Clearing…" : "Clear saved account"}
      </button>
    </div>
  );
}
