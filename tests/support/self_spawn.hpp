#pragma once
// A test that needs a second process of its own starts this test program again, filtered to
// that one test and marked by a variable in its environment; the test's body sees the mark and
// plays the other process. The child's end is watched from the default main context, so the
// test pumps it (and serves the child meanwhile) until the child has ended.
#include <glib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

struct SelfChild {
  std::string exe;     // this program, as the child was started
  std::string filter;  // the child's "--gtest_filter=..." argument
  GPid pid = 0;
  bool started = false;
  std::string error;   // why it did not start
  bool ended = false;
  int status = -1;     // its wait status, once ended
};

// Starts this program again with `--gtest_filter=<test>` and `extra` as its arguments, in
// `cwd`, with `mark`=`value` added to its environment. The watch holds the record too, so a
// test that gives up early leaves nothing behind that the watch would write into.
inline std::shared_ptr<SelfChild> spawn_self(const std::string& test, const std::vector<std::string>& extra,
                                             const char* mark, const std::string& value, const char* cwd = "/tmp") {
  auto child = std::make_shared<SelfChild>();
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    child->error = "cannot read /proc/self/exe";
    return child;
  }
  child->exe.assign(exe, static_cast<std::size_t>(n));
  child->filter = "--gtest_filter=" + test;
  std::vector<std::string> args{child->exe, child->filter};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** envp = g_environ_setenv(g_get_environ(), mark, value.c_str(), TRUE);
  GError* err = nullptr;
  child->started = g_spawn_async(cwd, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child->pid, &err);
  g_strfreev(envp);
  if (!child->started) {
    child->error = err ? err->message : "spawn failed";
    if (err) g_error_free(err);
    return child;
  }
  g_child_watch_add(child->pid, +[](GPid pid, gint status, gpointer data) {
    auto* held = static_cast<std::shared_ptr<SelfChild>*>(data);
    (*held)->status = status;
    (*held)->ended = true;
    g_spawn_close_pid(pid);
    delete held;
  }, new std::shared_ptr<SelfChild>(child));
  return child;
}

}  // namespace kivo::test
