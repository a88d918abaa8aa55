export default function ShortcutSettings({ shortcuts }) {
  return (
    <section className="hotkey-settings" aria-labelledby="hotkey-settings-title">
      <h3 id="hotkey-settings-title">Keyboard shortcuts</h3>
      <p>
        Use shortcut names such as <code>CommandOrControl+Shift+N</code>.
      </p>
      <label>
        Blank note
        <input
          type="text"
          spellCheck={false}
          value={shortcuts.newNoteInput}
          onChange={(event) => shortcuts.changeNewNote(event.target.value)}
        />
      </label>
      <label>
        Note from clipboard
        <input
          type="text"
          spellCheck={false}
          value={shortcuts.clipboardInput}
          onChange={(event) => shortcuts.changeClipboard(event.target.value)}
        />
      </label>
      {shortcuts.message !== "" && (
        <p className="account-error" role="alert">
          {shortcuts.message}
        </p>
      )}
      {shortcuts.saved && (
        <p className="account-success" role="status">
          Shortcuts saved and active.
        </p>
      )}
      <button type="button" className="secondary-button save-hotkeys-button" onClick={shortcuts.saveShortcuts}>
        Save shortcuts
      </button>
    </section>
  );
}
