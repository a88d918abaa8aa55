export function noteKind(note) {
  const type = String(note?.type ?? "").toLowerCase();
  if (type === "checklist" || type === "voice") return type;
  return "text";
}

export function deleteQuestion(title) {
  return `Delete “${title || "Untitled note"}”? This cannot be undone.`;
}

// A colour value names one style class; white space in it must not add further classes.
export function colorClass(prefix, color) {
  return `${prefix}${String(color ?? "").replace(/\s/g, "_")}`;
}
