/*
 * Lets a running kivo announce its control endpoint and lets a client find it, through a small
 * JSON file in a private control directory. The writing side picks a socket path short enough to
 * use, then stores endpoint, pid, versions and an optional token with an atomic write. The reading
 * side takes socket and token from the environment when both are set and otherwise goes through
 * the file, refusing it when its writer is dead or outside agents are not allowed. Both sides
 * share one text form for endpoints. No state is kept between calls: the truth is on disk and in
 * the environment.
 */
#include "control/discovery/discovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "platform/json/strict.hpp"
#include "control/protocol/text.hpp"
#include "files/fsops.hpp"
#include "platform/crypto/random.hpp"

namespace kivo::control::discovery {
namespace fs = std::filesystem;
namespace {

// Hex digits of a fresh token that name a fallback socket folder.
constexpr std::size_t kFallbackSuffixDigits = 12;

// For ENOENT on Linux this gives "No such file or directory (os error 2)". Callers must pass errno
// before another call can change it.
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Describes a value for the "invalid type" messages below, with its content for scalars: the
// number 7 reads "integer `7`", the string "7" reads "string "7"" with its quotes. Objects fall to
// the default case.
std::string type_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  // Bytes that are not valid UTF-8 count as an unset variable, so the caller takes its fallback
  // instead of failing.
  if (!protocol::valid_utf8(s)) return std::nullopt;
  return s;
}

// The folder checks shared by both private-folder helpers, after creation.
Status check_owned_and_private(const fs::path& path) {
  struct stat st{};
  // lstat does not follow a symbolic link in the last component, so a link put in the folder's
  // place fails the directory test even if it points to a good folder.
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a plain directory", path.native()));
  // Ownership is settled before the mode is touched: a folder of another user is refused, never
  // adjusted.
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", path.native()));
  // The mask includes the setuid, setgid and sticky bits, so a folder with one of them beyond the
  // private mode is also reset by the chmod.
  if ((st.st_mode & 07777) == kPrivateDirMode) return {};
  if (::chmod(path.c_str(), kPrivateDirMode) != 0) return fail(os_error(errno));
  return {};
}

Status create_all(const fs::path& path) {
  std::error_code ec;
  // A directory that already exists is no error here; the error_code overload keeps failures as a
  // Status instead of an exception.
  fs::create_directories(path, ec);
  if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
  return {};
}

}  // namespace

Endpoint Endpoint::unix_socket(fs::path path) {
  Endpoint e;
  e.kind = Kind::unix_socket;
  e.path = std::move(path);
  return e;
}

Endpoint Endpoint::tcp(asio::ip::address address, std::uint16_t port) {
  Endpoint e;
  e.kind = Kind::tcp;
  e.address = address;
  e.port = port;
  return e;
}

// The inverse of parse, and the form in which remove_endpoint_file_if_ours compares endpoints.
// IPv6 needs the brackets to keep its own colons apart from the port's.
std::string Endpoint::text() const {
  if (kind == Kind::unix_socket) return "unix:" + path.native();
  if (address.is_v6()) return fmt::format("tcp:[{}]:{}", address.to_string(), port);
  return fmt::format("tcp:{}:{}", address.to_string(), port);
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

// Accepts "unix:<path>", "tcp:<host>:<port>" and a bare absolute path. Hosts must be numeric,
// since no name is looked up: "tcp:localhost:80" fails.
Result<Endpoint> Endpoint::parse(std::string_view s) {
  if (s.starts_with("unix:")) return unix_socket(fs::path(std::string(s.substr(5))));
  if (s.starts_with("tcp:")) {
    std::string_view rest = s.substr(4);
    auto bad = [&] { return fail(fmt::format("bad control address {}: invalid socket address syntax", rest)); };
    std::string_view host, port_text;
    bool v6 = rest.starts_with('[');
    if (v6) {
      auto close = rest.find("]:");
      if (close == std::string_view::npos) return bad();
      // For "[::1]:9000" the closing bracket is at index 4, so the host is the 3 characters "::1"
      // and the port text starts at index 6.
      host = rest.substr(1, close - 1);
      port_text = rest.substr(close + 2);
    } else {
      // Splitting at the last colon leaves an unbracketed "::1:80" with host "::1", which the IPv4
      // parser below then rejects.
      auto colon = rest.rfind(':');
      if (colon == std::string_view::npos) return bad();
      host = rest.substr(0, colon);
      port_text = rest.substr(colon + 1);
    }
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be consumed, so "80x" fails, and from_chars reports 70000 as out of
    // range for 16 bits. Port 0 passes.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) return bad();
    std::error_code parse_ec;
    asio::ip::address address;
    if (v6)
      address = asio::ip::make_address_v6(std::string(host), parse_ec);
    else
      address = asio::ip::make_address_v4(std::string(host), parse_ec);
    if (parse_ec) return bad();
    if (!is_loopback(address)) return fail(fmt::format("control address must be loopback: {}", rest));
    return tcp(address, port);
  }
  if (s.starts_with('/')) return unix_socket(fs::path(std::string(s)));
  return fail(fmt::format("unknown control endpoint: {}", s));
}

fs::path control_dir() {
  // The override is used as it stands, without the identifier and folder appended below. An empty
  // value counts as unset.
  if (const char* v = std::getenv("KIVO_CONTROL_DIR"); v && *v) return fs::path(v);
  fs::path base;
  if (auto data = dirs::data_base()) {
    base = *data;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  }
  return base / kAppIdentifier / kControlFolder;
}

std::string random_token() { return crypto::random_hex(16); }

// Creates all missing levels, but checks and tightens just the last one. Use
// ensure_owned_private_dir where the last level must be private from the moment it exists.
Status ensure_private_dir(const fs::path& path) {
  TRY_VOID(create_all(path));
  return check_owned_and_private(path);
}

Status ensure_owned_private_dir(const fs::path& path) {
  if (path.has_parent_path()) TRY_VOID(create_all(path.parent_path()));
  // mkdir makes the last level with the private mode at once. EEXIST is let through because the
  // check that follows decides whether the existing entry may be used.
  if (::mkdir(path.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(os_error(errno));
  return check_owned_and_private(path);
}

Result<fs::path> socket_path(const fs::path& dir, std::uint32_t pid) { return socket_path_with(dir, pid, "/tmp"); }

// Prefers the socket inside `dir`, which is not created here. If that path is too long, it falls
// back to a per-user folder: uid 501 and pid 4242 give "kivo-501/kivo-4242.sock" under the
// fallback root. The fallback folders are created before the path is returned.
Result<fs::path> socket_path_with(const fs::path& dir, std::uint32_t pid, const fs::path& fallback_root) {
  const std::string name = fmt::format("kivo-{}.sock", pid);
  fs::path candidate = dir / name;
  if (candidate.native().size() <= kMaxDirectSocketPath) return candidate;

  const auto uid = ::geteuid();
  fs::path shared = fallback_root / fmt::format("kivo-{}", uid);
  auto own = ensure_owned_private_dir(shared);
  if (own) return shared / name;

  // Reached when the shared folder cannot be used, for instance because another user owns that
  // name. Random names get around it; `own` keeps the first error for the final message.
  for (int attempt = 0; attempt < kFallbackFolderAttempts; ++attempt) {
    fs::path folder = fallback_root / fmt::format("kivo-{}-{}", uid, random_token().substr(0, kFallbackSuffixDigits));
    // A fresh name and mkdir's refusal of an existing path mean nobody else can own it.
    if (::mkdir(folder.c_str(), kPrivateDirMode) != 0) continue;
    // The umask can take bits away from the mode given to mkdir; chmod sets it exactly.
    if (::chmod(folder.c_str(), kPrivateDirMode) != 0) continue;
    return folder / name;
  }
  return fail(fmt::format("cannot make a private folder for the control socket ({})", own.error()));
}

// Fields are checked in a fixed order and the first failure is the one reported, prefixed with the
// file's path. Unknown fields are ignored.
Result<EndpointFile> parse_endpoint_file(std::string_view bytes, const fs::path& where) {
  auto corrupt = [&](std::string_view why) { return fail(fmt::format("{} is corrupt: {}", where.native(), why)); };
  auto parsed = kivo::json::parse_strict(bytes);
  if (!parsed) return corrupt(parsed.error());
  // A repeated key at the top level is an error, so that neither of two values silently wins.
  if (auto d = kivo::json::duplicate_in(*parsed, nlohmann::json::json_pointer()))
    return corrupt(fmt::format("duplicate field `{}`", d->key));
  const auto& v = parsed->value;
  if (!v.is_object()) return corrupt(fmt::format("invalid type: {}, expected struct EndpointFile", type_of(v)));

  auto field = [&](const char* key) -> const nlohmann::json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  EndpointFile out;
  auto need_string = [&](const char* key, std::string& into) -> Status {
    const auto* f = field(key);
    if (!f) return fail(fmt::format("missing field `{}`", key));
    if (!f->is_string()) return fail(fmt::format("invalid type: {}, expected a string", type_of(*f)));
    into = f->get<std::string>();
    return {};
  };
  auto need_u32 = [&](const char* key, std::uint32_t& into) -> Status {
    const auto* f = field(key);
    if (!f) return fail(fmt::format("missing field `{}`", key));
    // Accepts 0 to 4294967295. Both -1 and 4294967296 give "invalid value", while 1.0 is a float
    // and gives "invalid type".
    bool non_negative = f->is_number_unsigned() || (f->is_number_integer() && f->get<std::int64_t>() >= 0);
    if (non_negative && f->get<std::uint64_t>() <= 0xFFFFFFFFull) {
      into = static_cast<std::uint32_t>(f->get<std::uint64_t>());
      return {};
    }
    if (f->is_number_integer()) return fail(fmt::format("invalid value: {}, expected u32", type_of(*f)));
    return fail(fmt::format("invalid type: {}, expected u32", type_of(*f)));
  };
  Status s = need_string("endpoint", out.endpoint);
  if (s) s = need_u32("pid", out.pid);
  if (s) s = need_string("version", out.version);
  if (s) s = need_u32("protocolVersion", out.protocol_version);
  if (s) {
    const auto* f = field("external");
    if (!f)
      s = fail("missing field `external`");
    else if (!f->is_boolean())
      s = fail(fmt::format("invalid type: {}, expected a boolean", type_of(*f)));
    else
      out.external = f->get<bool>();
  }
  // The token may be missing or null, and both leave it unset; whether one is needed is
  // file_target's decision.
  if (s) {
    if (const auto* f = field("token"); f && !f->is_null()) {
      if (!f->is_string())
        s = fail(fmt::format("invalid type: {}, expected a string", type_of(*f)));
      else
        out.token = f->get<std::string>();
    }
  }
  if (!s) return corrupt(s.error());
  return out;
}

Result<EndpointFile> read_endpoint_file(const fs::path& dir) {
  const fs::path file = dir / kEndpointFileName;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return fail("kivo is not running (no control endpoint). Open kivo, then try again.");
    return fail(fmt::format("cannot read {}: {}", file.native(), os_error(e)));
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is copied first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return fail(fmt::format("cannot read {}: {}", file.native(), os_error(e)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_endpoint_file(bytes, file);
}

Status write_endpoint_file(const fs::path& dir, const EndpointFile& file) {
  if (auto made = ensure_private_dir(dir); !made)
    return fail(fmt::format("cannot create {}: {}", dir.native(), made.error()));
  nlohmann::ordered_json out;
  out["endpoint"] = file.endpoint;
  out["pid"] = file.pid;
  out["version"] = file.version;
  out["protocolVersion"] = file.protocol_version;
  out["external"] = file.external;
  if (file.token) out["token"] = *file.token;
  // The replace handler turns invalid UTF-8 in a field into U+FFFD; the default handler would
  // throw from dump.
  auto written = fsops::atomic_write(dir / kEndpointFileName,
                                     out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                                     kEndpointFileMode);
  if (!written) return fail(fmt::format("cannot write the control endpoint file: {}", written.error().text));
  return {};
}

// Signal 0 delivers nothing and just tests the pid. EPERM means the process exists but may not be
// signalled, so it counts as alive.
bool writer_alive(std::uint32_t pid) {
  auto id = static_cast<std::int32_t>(pid);
  // To kill, zero and negative ids mean process groups, not one process. Such a pid, including
  // values above 2147483647 after the cast, is reported alive, so its file is not removed as
  // stale.
  if (id <= 0) return true;
  if (::kill(static_cast<pid_t>(id), 0) == 0) return true;
  return errno == EPERM;
}

void remove_stale_endpoint_file(const fs::path& dir) {
  auto file = read_endpoint_file(dir);
  // A file that cannot be read or parsed is left in place, since its writer is unknown.
  if (!file || writer_alive(file->pid)) return;
  std::error_code ec;
  fs::remove(dir / kEndpointFileName, ec);
}

void remove_endpoint_file_if_ours(const fs::path& dir, std::string_view endpoint_text) {
  auto file = read_endpoint_file(dir);
  // Another instance may have replaced the file since ours was written; its different endpoint
  // text keeps it from being deleted here.
  if (!file || file->endpoint != endpoint_text) return;
  std::error_code ec;
  fs::remove(dir / kEndpointFileName, ec);
}

namespace {

Result<Target> file_target(const fs::path& dir) {
  auto file = TRY(read_endpoint_file(dir));
  // Liveness comes first, so a leftover file is reported as kivo not running and not as a refusal
  // of outside agents.
  if (!writer_alive(file.pid))
    return fail("kivo is not running (it quit without cleaning up). Open kivo, then try again.");
  if (!file.external)
    return fail(
        "kivo is running but does not accept agents from outside kivo terminals. Only the user can allow them: "
        "Settings \u203a Connect agents \u203a \"Allow agents outside kivo\" (`kivo settings open agents` shows "
        "them that page). Or run the agent in a kivo terminal.");
  if (!file.token || file.token->empty()) return fail("kivo's control endpoint has no token");
  auto endpoint = TRY(Endpoint::parse(file.endpoint));
  return Target{*file.token, std::nullopt, std::move(endpoint), false};
}

// Socket and token count as a pair: if either is missing or empty, both are passed over and the
// file decides. With both present, a socket that does not parse is an error, with no retry through
// the file.
Result<Target> target_with(std::optional<std::string> socket, std::optional<std::string> token, const fs::path& dir) {
  if (socket && socket->empty()) socket.reset();
  if (token && !token->empty()) {
    if (!socket) return file_target(dir);
    auto endpoint = TRY(Endpoint::parse(*socket));
    return Target{*token, dir, std::move(endpoint), true};
  }
  return file_target(dir);
}

}  // namespace

Result<Target> resolve_file_target(const fs::path& dir) { return file_target(dir); }

Result<Target> resolve_target_with(std::optional<std::string> socket, std::optional<std::string> token,
                                   const fs::path& dir) {
  return target_with(std::move(socket), std::move(token), dir);
}

Result<Target> resolve_target() {
  return target_with(env_utf8("KIVO_CONTROL_SOCKET"), env_utf8("KIVO_CONTROL_TOKEN"), control_dir());
}

}  // namespace kivo::control::discovery
