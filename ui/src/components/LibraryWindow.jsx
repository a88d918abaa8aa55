import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../store/useAppStore.js";
import { hostCommands } from "../hostCommands.js";
import { listen } from "../platform/index.js";
import { filterCounts, libraryFilters, resultCountText, visibleNotes } from "../libraryFilters.js";
import { writeStorage } from "../shortcutSettings.js";
import { useGlobalShortcuts } from "../hooks/useGlobalShortcuts.js";
import { useAccountActions } from "../hooks/useAccountActions.js";
import NotesGrid from "./NotesGrid.jsx";
import UiIcon from "./UiIcon.jsx";
import SyncStatus from "./SyncStatus.jsx";
import ShortcutSettings from "./ShortcutSettings.jsx";
import AccountSettings from "./AccountSettings.jsx";

const SIDEBAR_KEY = "norvane-sidebar";

function readSidebarCollapsed() {
  try {
    return window.localStorage.getItem(SIDEBAR_KEY) === "collapsed";
  } catch {
    return false;
  }
}

function SettingsPanel({ onClose, shortcuts, account }) {
  const content = useRef(null);
  // The panel takes the focus from the button behind it, which the window makes unreachable meanwhile.
  useEffect(() => {
    content.current?.focus();
  }, []);
  useEffect(() => {
    const closeOnEscape = (event) => {
      if (event.key === "Escape" && !event.defaultPrevented && !event.isComposing) onClose();
    };
    document.addEventListener("keydown", closeOnEscape);
    return () => document.removeEventListener("keydown", closeOnEscape);
  }, [onClose]);
  return (
    <div
      className="settings-modal"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={content}
        className="settings-content"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        tabIndex={-1}
      >
        <button type="button" className="close-button" aria-label="Close settings" onClick={onClose}>
          <UiIcon name="close" />
        </button>
        <div className="modal-kicker">ACCOUNT &amp; SYNC</div>
        <h2 id="settings-title">Settings</h2>
        <ShortcutSettings shortcuts={shortcuts} />
        <AccountSettings account={account} />
      </div>
    </div>
  );
}

export default function LibraryWindow() {
  const notes = useAppStore((state) => state.notes);
  const notesLoaded = useAppStore((state) => state.notesLoaded);
  const searchQuery = useAppStore((state) => state.searchQuery);
  const isSyncing = useAppStore((state) => state.isSyncing);
  const isAuthenticated = useAppStore((state) => state.authState.isAuthenticated);
  const setSearchQuery = useAppStore((state) => state.setSearchQuery);
  const loadNotes = useAppStore((state) => state.loadNotes);
  const createNewNote = useAppStore((state) => state.createNewNote);
  const performSync = useAppStore((state) => state.performSync);

  const [activeFilter, setActiveFilter] = useState("all");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(readSidebarCollapsed);
  // The button that opened the settings panel, which has the focus again once the panel closes.
  const settingsOpener = useRef(null);
  const shortcuts = useGlobalShortcuts();
  const account = useAccountActions();

  useEffect(() => {
    loadNotes();
  }, [loadNotes]);

  // Re-registered on every sign-in change so the handler syncs only for a signed-in user.
  useEffect(() => {
    const signedIn = isAuthenticated;
    return listen("notes-changed", async () => {
      await loadNotes();
      if (signedIn) await performSync();
    });
  }, [isAuthenticated, loadNotes, performSync]);

  // The field shows each keystroke at once; the list, its count and the cards follow in a render
  // that a further keystroke may interrupt.
  const listedQuery = useDeferredValue(searchQuery);
  const listed = useMemo(() => visibleNotes(notes, activeFilter, listedQuery), [notes, activeFilter, listedQuery]);
  const counts = useMemo(() => filterCounts(notes), [notes]);
  const activeLabel = libraryFilters.find((f) => f.id === activeFilter).label;

  const createAndOpen = useCallback(
    async (type) => {
      try {
        const note = await createNewNote(type);
        await hostCommands.openNoteWindow(note.id, false);
      } catch (error) {
        console.error("Failed to create note:", error);
      }
    },
    [createNewNote],
  );

  const toggleSidebar = () => {
    const collapsed = !sidebarCollapsed;
    setSidebarCollapsed(collapsed);
    writeStorage(SIDEBAR_KEY, collapsed ? "collapsed" : "expanded");
  };

  const openSettings = (event) => {
    settingsOpener.current = event.currentTarget;
    setSettingsOpen(true);
  };

  const closeSettings = useCallback(() => {
    setSettingsOpen(false);
    loadNotes();
  }, [loadNotes]);

  // After the panel has gone and the window behind it can take the focus again.
  useEffect(() => {
    if (settingsOpen) return;
    const opener = settingsOpener.current;
    settingsOpener.current = null;
    if (opener?.isConnected) opener.focus();
  }, [settingsOpen]);

  const sidebarLabel = sidebarCollapsed ? "Expand sidebar" : "Collapse sidebar";

  return (
    <div className={`library-window${sidebarCollapsed ? " sidebar-collapsed" : ""}`}>
      {settingsOpen && <SettingsPanel onClose={closeSettings} shortcuts={shortcuts} account={account} />}

      <aside className="library-sidebar" inert={settingsOpen}>
        <div className="brand-block">
          <img className="brand-mark" src="/zintaro-logo.png" alt="Zintaro Assistant" />
          <div className="brand-copy">
            <strong>Norvane</strong>
            <span>Personal workspace</span>
          </div>
        </div>
        <nav className="side-nav" aria-label="Notes filters">
          <div className="nav-label">LIBRARY</div>
          {libraryFilters.map((filter) => (
            <button
              key={filter.id}
              type="button"
              className={`nav-item${filter.id === activeFilter ? " active" : ""}`}
              onClick={() => setActiveFilter(filter.id)}
            >
              <UiIcon name={filter.icon} />
              <span className="nav-item-label">{filter.label}</span>
              <span className="nav-count">{notesLoaded ? counts[filter.id] : ""}</span>
            </button>
          ))}
        </nav>
        <div className="sidebar-footer">
          <SyncStatus />
          <button type="button" className="nav-item" onClick={openSettings}>
            <UiIcon name="settings" />
            <span className="nav-item-label">Settings</span>
          </button>
        </div>
      </aside>

      <main className="library-main" inert={settingsOpen}>
        <header className="topbar">
          <div className="topbar-start">
            <button
              type="button"
              className="icon-button sidebar-toggle"
              title={sidebarLabel}
              aria-label={sidebarLabel}
              onClick={toggleSidebar}
            >
              <UiIcon name="sidebar" />
            </button>
            <label className="global-search">
              <UiIcon name="search" />
              <input
                type="search"
                value={searchQuery}
                placeholder="Search your notes…"
                onChange={(event) => setSearchQuery(event.target.value)}
              />
            </label>
          </div>
          <div className="topbar-actions">
            {isAuthenticated && (
              <button
                type="button"
                className="icon-button"
                title="Sync notes"
                aria-label="Sync notes"
                disabled={isSyncing}
                onClick={() => performSync()}
              >
                <UiIcon name="sync" />
              </button>
            )}
            <button
              type="button"
              className="profile-button"
              title="Settings & account"
              aria-label="Settings & account"
              onClick={openSettings}
            >
              <UiIcon name="user" />
            </button>
          </div>
        </header>

        <div className="workspace">
          <div className="page-heading">
            <div>
              <div className="eyebrow">NOTES WORKSPACE</div>
              <h1>{activeLabel}</h1>
              <p>Capture ideas, decisions, and next steps in one place.</p>
            </div>
            <div className="create-actions">
              <button type="button" className="secondary-button" onClick={() => createAndOpen("checklist")}>
                <UiIcon name="check" />
                New checklist
              </button>
              <button type="button" className="primary-button" onClick={() => createAndOpen("text")}>
                <UiIcon name="plus" />
                New note
              </button>
            </div>
          </div>

          <div className="content-toolbar">
            <div className="filter-tabs" role="tablist">
              {libraryFilters.map((filter) => (
                <button
                  key={filter.id}
                  type="button"
                  role="tab"
                  aria-selected={filter.id === activeFilter}
                  className={`filter-tab${filter.id === activeFilter ? " active" : ""}`}
                  onClick={() => setActiveFilter(filter.id)}
                >
                  {filter.label}
                </button>
              ))}
            </div>
            <div className="result-count">{notesLoaded ? resultCountText(listed.length) : "Loading notes…"}</div>
          </div>

          <NotesGrid listed={listed} loading={!notesLoaded} searching={listedQuery !== ""} onCreate={createAndOpen} />
        </div>
      </main>
    </div>
  );
}
