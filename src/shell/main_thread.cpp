/*
 * Schedules jobs on GLib's default main context as one-shot idle sources at default priority. Each
 * source owns a heap copy of its job, which the source's destroy notify deletes.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace sluice::shell {

void queue_on_main(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void run_on_main(std::function<void()> job) {
  // Only the owner of the default context runs the job inline; every other thread queues it.
  if (g_main_context_is_owner(g_main_context_default())) {
    job();
    return;
  }
  queue_on_main(std::move(job));
}

}  // namespace sluice::shell
