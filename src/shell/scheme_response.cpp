/*
 * Turns an address of the application's scheme into a path, and an optional answer into the reply
 * WebKit waits for. A request is finished once, either with an error or with a response whose body
 * is handed over without a copy.
 */
#include "shell/scheme_response.h"

#include <algorithm>
#include <string_view>
#include <webkit2/webkit2.h>

namespace shell {

std::string scheme_request_path(const char *uri) {
  std::string_view text = uri != nullptr ? uri : "";
  std::string_view rest = text.substr(std::min(text.size(), text.find("://") + 3));
  // The path starts at the first "/" after the host; a bare query gets one.
  std::string path(1, '/');
  if (const std::size_t start = rest.find_first_of("/?#"); start != std::string_view::npos) {
    std::string_view tail = rest.substr(start);
    if (tail.front() == '/')
      tail.remove_prefix(1);
    path.append(tail);
  }
  return path;
}

void finish_scheme_request(WebKitURISchemeRequest *request, const std::string &path,
                           std::optional<PageAnswer> answer) {
  if (!answer) {
    GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes point into this heap string, so it must live until the last reference to them goes;
  // the free function deletes it then, which may be after this call returns.
  auto *body = new std::string(std::move(answer->body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string *>(p); }, body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(answer->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Also as a header, which is what the page's fetch() reads.
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references go here; the stream holds its own on the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

} // namespace shell
