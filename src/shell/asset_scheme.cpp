#include "shell/asset_scheme.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "assets/serve.hpp"
#include "shell/page_origin.hpp"

namespace sluice::shell {
namespace {

// One request on its way: looked up and decompressed on a worker thread, answered on the main thread.
struct Lookup {
  const assets::AssetTable* table;
  std::string path;
  std::variant<assets::Response, std::string> served = std::string();
};

void finish(WebKitURISchemeRequest* request, std::variant<assets::Response, std::string>& served) {
  if (auto* error = std::get_if<std::string>(&served)) {
    GError* failure = g_error_new_literal(g_quark_from_static_string("sluice-assets"), 404, error->c_str());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }
  auto& response = std::get<assets::Response>(served);
  // The response owns its body; the stream frees it when WebKit is done with it.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  // The page's fetches read the type from the headers (WebAssembly.instantiateStreaming insists on it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Streams this large take a millisecond or more to decompress (the page's bundle, the WebAssembly engine).
constexpr std::size_t kLargeStream = 64 * 1024;

// A large asset is decompressed on GLib's worker threads, so that the window never waits for it, and the request
// is finished on the main thread. Small ones (the page itself, icons) take microseconds and are answered at once:
// the hop to a worker and back would only delay the page's start.
void answer(WebKitURISchemeRequest* request, gpointer data) {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const std::string path = requested != nullptr ? requested : "/";
  const auto* table = static_cast<const assets::AssetTable*>(data);
  const assets::Asset* asset = table->find("/" + assets::normalize_path(path));
  if (asset == nullptr || asset->stream.size() < kLargeStream) {
    auto served = assets::serve(*table, path);
    finish(request, served);
    return;
  }
  auto* lookup = new Lookup{table, path};
  GTask* task = g_task_new(
      request, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        std::unique_ptr<Lookup> done(static_cast<Lookup*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        finish(WEBKIT_URI_SCHEME_REQUEST(source), done->served);
      },
      nullptr);
  g_task_set_task_data(task, lookup, nullptr);
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* lookup = static_cast<Lookup*>(data);
    lookup->served = assets::serve(*lookup->table, lookup->path);
    g_task_return_pointer(task, lookup, nullptr);
  });
  g_object_unref(task);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, const_cast<assets::AssetTable*>(&table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace sluice::shell
