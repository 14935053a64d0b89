#pragma once
// What the application's terminals get so that agents inside them find the application:
// the `kivo` command shim, the zsh start-up hook, the control environment and a token of
// their own bound to the terminal's window and session.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::control {

// The environment of a process about to start: the parent's plus the changes made here.
class EnvBuilder {
 public:
  virtual ~EnvBuilder() = default;
  virtual void set(const std::string& name, const std::string& value) = 0;
  virtual void remove(const std::string& name) = 0;
  // The value the child would see.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// An EnvBuilder over this process's environment, or over a given one.
class MapEnv : public EnvBuilder {
 public:
  MapEnv();  // from environ
  explicit MapEnv(std::map<std::string, std::string> base) : values_(std::move(base)) {}
  void set(const std::string& name, const std::string& value) override { values_[name] = value; }
  void remove(const std::string& name) override { values_.erase(name); }
  std::optional<std::string> get(const std::string& name) const override;
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

inline constexpr std::string_view kShimFolder = "bin";
inline constexpr std::string_view kZshFolder = "zsh";
// The environment variable a terminal's shell gets its mark key in; our start-up files move it
// into a shell variable that is not exported.
inline constexpr std::string_view kMarkEnvName = "KIVO_MARK";
// A terminal's zsh reads these four from our folder: each runs the user's file of its name.
extern const std::string kZshEnv, kZshProfile, kZshRc, kZshLogin;

Result<std::filesystem::path> install_cli_shim(const std::filesystem::path& dir);
Result<std::filesystem::path> install_zsh_env(const std::filesystem::path& dir);

std::string terminal_path(shell::App& app, const std::string& path);
// Points a terminal's zsh at our start-up files, so that `kivo` stays first on PATH after the
// user's; any other shell starts with its own files alone.
void terminal_shell_env(shell::App& app, const std::string& shell, EnvBuilder& builder);
std::optional<std::string> inject_terminal_env(shell::App& app, const std::string& window, EnvBuilder& builder);
void bind_terminal(shell::App& app, const std::string& token, const std::string& session);
void rebind_terminal(shell::App& app, const std::string& session, const std::string& window);
// The running executable's path as text, "kivo" when the system cannot tell.
std::string cli_command_path();
// The text cli_command_path answers for a reading of the executable's path: bytes that are not
// UTF-8 become replacement characters.
std::string cli_command_text(const Result<std::filesystem::path>& exe);

}  // namespace kivo::control
