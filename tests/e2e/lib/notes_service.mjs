// A notes service on 127.0.0.1 for the end-to-end run: it keeps notes with
// versions under "/api" as the hosted service does, answers
// GET/POST/PATCH/DELETE /api/v1/notes[/{id}] and GET /api/v1/notes/{id}/recording,
// refuses a change at a stale version with 409 and the server's note, and can
// be told to fail or to hold its replies.
import { once } from "node:events";
import http from "node:http";

export async function startNotesService() {
  const notes = new Map(); // id -> note, in the order first stored
  const recordings = new Map(); // id -> { bytes, contentType }
  const service = {
    requests: [],
    // The reply of every request while set: { status, body, contentType },
    // and with `methods` only of requests with those methods.
    failure: null,
    // Milliseconds every reply waits before it is sent.
    delay: 0,
    notes,
    recordings,
  };
  let clock = 0;
  const now = () => new Date(Date.UTC(2026, 0, 2, 9, 0, ++clock)).toISOString().replace(".000Z", "Z");

  service.makeNote = (id, fields = {}) => ({
    id, type: "text", title: "", content: "", color: "sand", pinned: false, archived: false, deletedAt: null,
    version: 1, createdAt: "2026-01-01T09:00:00Z", updatedAt: "2026-01-01T09:00:00Z",
    checklistItems: [], labels: [], ...fields,
  });
  service.put = (note) => notes.set(note.id, note);
  service.byTitle = (title) => [...notes.values()].find((n) => n.title === title);

  const send = (res, status, body, contentType = "application/json") => {
    const data = typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": contentType }).end(data);
  };

  const handle = (req, res, body) => {
    const url = new URL(req.url, "http://127.0.0.1");
    service.requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? "" });
    if (service.failure && (!service.failure.methods || service.failure.methods.includes(req.method))) {
      const { status, body: text, contentType = "text/plain" } = service.failure;
      send(res, status, text, contentType);
      return;
    }
    if (!/^Bearer access-\d+$/.test(req.headers.authorization ?? "")) {
      send(res, 401, { error: "Unauthorized" });
      return;
    }
    const parts = url.pathname.split("/").slice(1); // api, v1, notes, id?, recording?
    if (parts[0] !== "api" || parts[1] !== "v1" || parts[2] !== "notes" || parts.length > 5) {
      send(res, 404, { error: "Not found" });
      return;
    }
    const id = parts[3] === undefined ? undefined : decodeURIComponent(parts[3]);
    const json = () => { try { return JSON.parse(body); } catch { return null; } };

    if (parts.length === 5 && parts[4] === "recording" && req.method === "GET") {
      const recording = recordings.get(id);
      if (!recording) send(res, 404, { error: "Recording not found" });
      else send(res, 200, recording.bytes, recording.contentType);
      return;
    }
    if (id === undefined && req.method === "GET") {
      send(res, 200, [...notes.values()]);
      return;
    }
    if (id === undefined && req.method === "POST") {
      const request = json();
      if (!request || typeof request !== "object") return send(res, 400, { error: "Invalid JSON" });
      const newId = request.id ?? `server-${notes.size + 1}`;
      if (notes.has(newId)) return send(res, 409, { error: "Version conflict", server: notes.get(newId) });
      const stamp = now();
      const note = service.makeNote(newId, { createdAt: stamp, updatedAt: stamp });
      for (const key of ["type", "title", "content", "color", "checklistItems"]) {
        if (request[key] !== undefined && request[key] !== null) note[key] = request[key];
      }
      notes.set(newId, note);
      return send(res, 201, note);
    }
    const note = notes.get(id);
    if (req.method === "PATCH" && parts.length === 4) {
      const request = json();
      if (!request || !Number.isInteger(request.version)) return send(res, 400, { error: "Invalid JSON" });
      if (!note) return send(res, 404, { error: "Note not found" });
      if (request.version !== note.version) return send(res, 409, { error: "Version conflict", server: note });
      for (const key of ["title", "content", "color", "pinned", "archived", "deletedAt", "checklistItems"]) {
        if (key in request) note[key] = request[key];
      }
      note.version += 1;
      note.updatedAt = now();
      return send(res, 200, note);
    }
    if (req.method === "DELETE" && parts.length === 4) {
      if (!notes.delete(id)) return send(res, 404, { error: "Note not found" });
      res.writeHead(204).end();
      return;
    }
    send(res, 405, { error: "Method not allowed" });
  };

  const held = new Set();
  service.server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      if (service.delay > 0) {
        const timer = setTimeout(() => (held.delete(timer), handle(req, res, body)), service.delay);
        held.add(timer);
      } else {
        handle(req, res, body);
      }
    });
  });
  service.server.listen(0, "127.0.0.1");
  await once(service.server, "listening");
  service.baseUrl = `http://127.0.0.1:${service.server.address().port}/api`;
  service.close = () => {
    for (const timer of held) clearTimeout(timer);
    service.server.closeAllConnections();
    service.server.close();
  };
  return service;
}
