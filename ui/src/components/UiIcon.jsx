const drawings = {
  notes: (
    <>
      <path d="M5 3.5h10a2 2 0 0 1 2 2v11H7a2 2 0 0 1-2-2z" />
      <path d="M8 7h6M8 10h6M8 13h4" />
    </>
  ),
  pin: <path d="m12.5 3.5 4 4-2 2 .5 3-2 2-3-.5-4.5 4.5 1-5 2-2 3 .5 2-2z" />,
  archive: <path d="M4 7h12v10H4zM3 3h14v4H3zM8 11h4" />,
  search: (
    <>
      <circle cx="9" cy="9" r="5" />
      <path d="m13 13 4 4" />
    </>
  ),
  plus: <path d="M10 4v12M4 10h12" />,
  check: (
    <>
      <path d="M4 5h12v12H4z" />
      <path d="m7 10 2 2 4-4" />
    </>
  ),
  sync: (
    <>
      <path d="M16 7a6 6 0 0 0-10-2L4 7" />
      <path d="M4 3v4h4M4 13a6 6 0 0 0 10 2l2-2M16 17v-4h-4" />
    </>
  ),
  settings: (
    <>
      <circle cx="10" cy="10" r="2.5" />
      <path d="M8 3h4l.5 2 2 1 2-.5 2 3-1.5 1.5.1 2 1.4 1.5-2 3-2-.5-2 1H8l-.5-2-2-1-2 .5-2-3L3 12l-.1-2L1.5 8.5l2-3 2 .5 2-1z" />
    </>
  ),
  user: (
    <>
      <circle cx="10" cy="7" r="3" />
      <path d="M4.5 17a5.5 5.5 0 0 1 11 0" />
    </>
  ),
  close: <path d="m5 5 10 10M15 5 5 15" />,
  sidebar: (
    <>
      <rect x="3" y="4" width="14" height="12" rx="1.5" />
      <path d="M7.5 4v12" />
    </>
  ),
};

export default function UiIcon({ name }) {
  return (
    <svg
      className="ui-icon"
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {Object.hasOwn(drawings, name) ? drawings[name] : null}
    </svg>
  );
}
