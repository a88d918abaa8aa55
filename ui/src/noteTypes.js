export function noteKind(note) {
  const type = String(note?.type ?? "").toLowerCase();
  if (type === "checklist" || type === "voice") return type;
  return "text";
}

export function deleteQuestion(title) {
  return `Delete “${title || "Untitled note"}”? This cannot be undone.`;
}
