import { useAppStore } from "../store/useAppStore.js";

export function syncStatusText({ isSyncing, syncError, pendingCount }) {
  // an empty error text is still a failed sync
  const failed = syncError !== null && syncError !== undefined;
  let headline = "Notes are current";
  if (isSyncing) headline = "Syncing changes";
  else if (failed) headline = "Sync failed";
  else if (pendingCount > 0) headline = "Waiting to sync";
  const detail = failed ? syncError : `${pendingCount} pending changes`;
  return { headline, detail };
}

export default function SyncStatus() {
  const isSyncing = useAppStore((state) => state.isSyncing);
  const syncError = useAppStore((state) => state.syncError);
  const syncState = useAppStore((state) => state.syncState);
  const pendingCount = syncState?.pending_count ?? 0;
  const { headline, detail } = syncStatusText({ isSyncing, syncError, pendingCount });
  const working = isSyncing || pendingCount > 0;
  return (
    <div className="sync-status" title={syncError ?? undefined}>
      <span className={`status-dot${working ? " working" : ""}`} />
      <div className="sync-status-copy">
        <div className="sync-status-title">{headline}</div>
        <div className="sync-status-detail">{detail}</div>
      </div>
    </div>
  );
}
