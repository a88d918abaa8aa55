import { newId } from "./newId.js";

export function addItem(items) {
  return [...items, { id: newId(), text: "", completed: false, position: items.length }];
}

export function removeItem(items, id) {
  return items.filter((item) => item.id !== id).map((item, index) => ({ ...item, position: index }));
}

export function changeItem(items, id, change) {
  return items.map((item) => (item.id === id ? { ...item, ...change } : item));
}

// Change detection compares the fields the host stores, in a fixed key order.
export function itemsJson(items) {
  return JSON.stringify(
    (items ?? []).map(({ id, text, completed, position }) => ({ id, text, completed, position })),
  );
}
