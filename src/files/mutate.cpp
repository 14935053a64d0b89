#include "files/mutate.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>

#include "base/headless.hpp"
#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "files/reads.hpp"
#include "platform/glib.hpp"

namespace kivo::fsops {

namespace fs = std::filesystem;

FsStatus make_dirs_beneath(const fs::path& root, const fs::path& dir) {
  if (!project::inside(root, dir)) return std::unexpected(FsError::os(EXDEV));
  std::vector<std::string> parts;
  {
    std::size_t skip = 0;
    for (const auto& p : root)
      if (!p.empty()) ++skip;
    std::size_t i = 0;
    for (const auto& p : dir) {
      if (p.empty()) continue;
      if (i++ < skip) continue;
      parts.push_back(p.string());
    }
  }
  Fd cur(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return std::unexpected(FsError::os(errno));
  for (const auto& name : parts) {
    if (name == "." || name == "..") return std::unexpected(FsError::os(EXDEV));
    if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(FsError::os(errno));
    Fd next(::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      int err = errno;
      return std::unexpected(FsError::os(err == ELOOP ? ENOTDIR : err));
    }
    cur = std::move(next);
  }
  return {};
}

namespace {

bool lexists(const fs::path& p, struct stat* st = nullptr) {
  struct stat s;
  bool ok = ::lstat(p.c_str(), &s) == 0;
  if (ok && st) *st = s;
  return ok;
}

std::string lower_text(std::string s) {
  return glib::utf8_down(s).value_or(s.c_str());
}

std::string ascii_ext(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool in(std::string_view v, std::initializer_list<std::string_view> list) {
  for (auto x : list)
    if (x == v) return true;
  return false;
}

}  // namespace

static_assert(kTextWriteCap == kTextCap, "a text written must be one the text read takes back");

Result<fs::path> write_text(const fs::path& root, std::string_view rel, std::string_view text) {
  if (text.size() > kTextWriteCap) return fail(fmt::format("{} is too large (> 5 MB)", rel));
  return write_file(root, rel, text);
}

Result<fs::path> create_file(const fs::path& root, std::string_view rel, std::string_view bytes) {
  return create_file(root, rel, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<fs::path> create_file(const fs::path& root, std::string_view rel, std::span<const std::uint8_t> bytes) {
  // "/" and "//" name the root, not an absolute path: answer them as the root.
  std::string_view trimmed = rel;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return fail("cannot write to the project root");
  auto path = TRY(project::resolve(root, rel));
  if (project::same_components(path, root)) return fail("cannot write to the project root");
  if (lexists(path)) return fail(fmt::format("{} already exists", rel));
  if (auto made = make_dirs_beneath(root, path.parent_path()); !made) {
    if (made.error().code == EXDEV) return fail(project::kOutside);
    return fail(io_err("cannot create the folder of", rel, made.error()));
  }
  auto parent = beneath::open_parent(root, path);
  if (!parent) {
    if (parent.error().code == EXDEV) return fail(project::kOutside);
    return fail(io_err("cannot create", rel, parent.error()));
  }
  Fd dirfd(parent->fd);
  // Written in place under its own name, taken exclusively: a file someone made there since the
  // look above, a link planted there included, is never replaced.
  Fd file(::openat(dirfd.get(), parent->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    if (errno == EEXIST) return fail(fmt::format("{} already exists", rel));
    return fail(io_err("cannot create", rel, FsError::os(errno)));
  }
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0) {
    while (::fsync(file.get()) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
  }
  file.reset();
  if (err != 0) {
    // A failed write leaves no file behind.
    ::unlinkat(dirfd.get(), parent->name.c_str(), 0);
    return fail(io_err("cannot write", rel, FsError::os(err)));
  }
  return path;
}

Status rename(const fs::path& root, std::string_view from, std::string_view to) {
  auto src = TRY(non_root(root, from));
  auto dst = TRY(non_root(root, to));
  struct stat sst;
  if (::lstat(src.c_str(), &sst) != 0) return fail(io_err("cannot rename", from, FsError::os(errno)));
  if (project::same_components(src, dst)) return {};
  bool case_only = false;
  struct stat dst_st;
  if (lexists(dst, &dst_st)) {
    case_only = lower_text(src.string()) == lower_text(dst.string()) && sst.st_dev == dst_st.st_dev &&
                sst.st_ino == dst_st.st_ino;
    if (!case_only) return fail(fmt::format("{} already exists", to));
  }
  if (project::inside(src, dst)) return fail("cannot move a directory into itself");
  if (auto made = make_dirs_beneath(root, dst.parent_path()); !made) {
    if (made.error().code == EXDEV) return fail(project::kOutside);
    return fail(io_err("cannot rename", to, made.error()));
  }
  auto sp = beneath::open_parent(root, src);
  if (!sp) return fail(sp.error().code == EXDEV ? std::string(project::kOutside) : io_err("cannot rename", from, sp.error()));
  Fd sfd(sp->fd);
  auto dp = beneath::open_parent(root, dst);
  if (!dp) return fail(dp.error().code == EXDEV ? std::string(project::kOutside) : io_err("cannot rename", to, dp.error()));
  Fd dfd(dp->fd);
  // Never replace what another program may have put at the target meanwhile; only the
  // letter-case rename of one file onto itself goes through as a plain rename.
  unsigned flags = case_only ? 0 : RENAME_NOREPLACE;
  long rc = ::syscall(SYS_renameat2, sfd.get(), sp->name.c_str(), dfd.get(), dp->name.c_str(), flags);
  if (rc != 0 && errno == EINVAL && flags != 0) {
    // File systems without no-replace renames: re-check as closely as we can.
    if (::faccessat(dfd.get(), dp->name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
      return fail(fmt::format("{} already exists", to));
    rc = ::renameat(sfd.get(), sp->name.c_str(), dfd.get(), dp->name.c_str());
  }
  if (rc != 0) {
    if (errno == EEXIST) return fail(fmt::format("{} already exists", to));
    return fail(io_err("cannot rename", from, FsError::os(errno)));
  }
  return {};
}

namespace {

// Names tried in the trash before giving up: "a.txt", "a.2.txt", ...
constexpr unsigned kTrashNameTries = 1000;

// The freedesktop trash a file on device `dev` goes to: the user's own when it lives on the
// same file system, else "$topdir/.Trash-$uid" on the file's own. Answers the trash folder
// and the top folder that restore records are relative to (empty for the user's trash,
// whose records hold absolute paths).
struct TrashDir {
  fs::path dir;
  fs::path top;
};

std::expected<TrashDir, FsError> trash_for(const fs::path& file_parent, dev_t dev) {
  fs::path home_trash = fs::path(g_get_user_data_dir()) / "Trash";
  if (g_mkdir_with_parents((home_trash / "files").c_str(), 0700) == 0 &&
      g_mkdir_with_parents((home_trash / "info").c_str(), 0700) == 0) {
    struct stat st;
    if (::stat((home_trash / "files").c_str(), &st) == 0 && st.st_dev == dev) return TrashDir{home_trash, {}};
  }
  // The top folder of the file's mount: the highest ancestor still on the same device.
  fs::path top = file_parent;
  for (fs::path up = top.parent_path(); !up.empty() && up != top; up = up.parent_path()) {
    struct stat st;
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
    if (up == up.root_path()) break;
  }
  fs::path dir = top / fmt::format(".Trash-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(FsError::os(errno));
  // Only a real folder of our own: a link or someone else's folder there is not our trash.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(FsError::os(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || st.st_dev != dev)
    return std::unexpected(FsError::own(EPERM, "no usable trash folder on this file system"));
  for (const char* sub : {"files", "info"})
    if (::mkdir((dir / sub).c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(FsError::os(errno));
  return TrashDir{dir, top};
}

// "2026-12-18T01:56:21" in local time, as restore records write the deletion date.
std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}


// The trash a file at `path` on device `dev` goes to, with its files/ and info/ folders
// opened, and the path its records give the file (relative to the mount's top for a trash
// of the mount's own).
struct OpenTrash {
  Fd files, info;
  std::string original;
};

std::expected<OpenTrash, FsError> open_trash(const fs::path& path, dev_t dev) {
  auto where = trash_for(path.parent_path(), dev);
  if (!where) return std::unexpected(where.error());
  OpenTrash t{Fd(::open((where->dir / "files").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
              Fd(::open((where->dir / "info").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), path.string()};
  if (t.files.get() < 0 || t.info.get() < 0) return std::unexpected(FsError::os(errno));
  if (!where->top.empty()) t.original = path.lexically_relative(where->top).string();
  return t;
}

}  // namespace

Result<std::string> trash(const fs::path& root, std::string_view rel) {
  auto path = TRY(non_root(root, rel));
  struct stat checked;
  if (::lstat(path.c_str(), &checked) != 0) return fail(io_err("cannot trash", rel, FsError::os(errno)));
  // The move itself names the file inside its folder opened beneath the root with no link on
  // the way, and only when that is still the file checked above: a folder swapped for a link
  // meanwhile cannot send an outside file to the trash under this project's path.
  auto parent = beneath::open_parent(root, path);
  if (!parent) {
    int code = parent.error().code;
    if (code == EXDEV || code == ELOOP) return fail(project::kOutside);
    return fail(io_err("cannot trash", rel, parent.error()));
  }
  Fd dirfd(parent->fd);
  struct stat now;
  if (::fstatat(dirfd.get(), parent->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(io_err("cannot trash", rel, FsError::os(errno)));
  if (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino)
    return fail(io_err("cannot trash", rel, "the file was replaced while it was being trashed"));

  auto opened = open_trash(path, now.st_dev);
  if (!opened) return fail(io_err("cannot trash", rel, opened.error()));
  Fd files = std::move(opened->files), info = std::move(opened->info);
  const std::string& original = opened->original;
  std::string escaped = glib::take(g_uri_escape_string(original.c_str(), "/", FALSE));
  std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escaped, deletion_date());

  // The restore record is claimed first under a free name; the file follows under the same.
  const std::string& name = parent->name;
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && !S_ISDIR(now.st_mode)) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (unsigned n = 1; n <= kTrashNameTries; ++n) {
    std::string trashed = n == 1 ? name : fmt::format("{}.{}{}", stem, n, ext);
    std::string info_name = trashed + ".trashinfo";
    int fd = ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(io_err("cannot trash", rel, FsError::os(errno)));
    }
    Fd record_fd(fd);
    std::string_view left = record;
    int err = 0;
    while (!left.empty()) {
      ssize_t w = ::write(record_fd.get(), left.data(), left.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : EIO;
        break;
      }
      left.remove_prefix(static_cast<std::size_t>(w));
    }
    if (err == 0) err = record_fd.reset();
    if (err == 0 && ::faccessat(files.get(), trashed.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(info.get(), info_name.c_str(), 0);
      continue;
    }
    if (err == 0 && ::syscall(SYS_renameat2, dirfd.get(), name.c_str(), files.get(), trashed.c_str(),
                              RENAME_NOREPLACE) != 0) {
      err = errno;
      if (err == EEXIST) {
        ::unlinkat(info.get(), info_name.c_str(), 0);
        continue;
      }
      // File systems without no-replace renames: the free name was checked just above.
      if (err == EINVAL && ::renameat(dirfd.get(), name.c_str(), files.get(), trashed.c_str()) == 0) err = 0;
      else if (err == EINVAL) err = errno;
    }
    if (err != 0) {
      ::unlinkat(info.get(), info_name.c_str(), 0);
      return fail(io_err("cannot trash", rel, FsError::os(err)));
    }
    return trashed;
  }
  return fail(io_err("cannot trash", rel, "no free name in the trash"));
}

Status reveal(const fs::path& root, std::string_view rel) {
  auto path = TRY(project::resolve(root, rel));
  if (!lexists(path)) return fail(missing(root, rel));
  if (headless::on()) {
    headless::skip("revealing a file in the file manager");
    return {};
  }
  if (auto r = reveal_path(path); !r) return fail(io_err("cannot reveal", rel, r.error()));
  return {};
}

namespace {

// Runs xdg-open on the folder that holds `path` and waits for it; answers its wait status.
Result<gint> open_folder_of(const fs::path& path) {
  fs::path folder = path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
  std::string dir = folder.string();
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(dir.c_str()), nullptr};
  glib::Error error;
  gint status = 0;
  gboolean ok = g_spawn_sync(nullptr, argv, nullptr,
                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                             nullptr, nullptr, nullptr, &status, error.out());
  if (!ok) return fail(error.message("cannot start xdg-open"));
  return status;
}

}  // namespace

Status reveal_path(const fs::path& path) {
  TRY(open_folder_of(path));
  return {};
}

Status reveal_path_answered(const fs::path& path) {
  gint status = TRY(open_folder_of(path));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // xdg-open ends with a failure when nothing on the desktop takes folders: without this the
  // click would do nothing and say nothing.
  if (WIFEXITED(status))
    return fail(fmt::format("no file manager opened its folder (xdg-open ended with status {})", WEXITSTATUS(status)));
  return fail("no file manager opened its folder (xdg-open did not finish)");
}

namespace {

// Starts `program` with one argument and does not wait; GLib reaps it through an
// intermediate child, so no zombie stays behind.
Status spawn_detached(const char* program, const std::string& arg) {
  gchar* argv[] = {const_cast<gchar*>(program), const_cast<gchar*>(arg.c_str()), nullptr};
  glib::Error error;
  gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                              nullptr, nullptr, error.out());
  if (!ok) return fail(error.message("cannot start the program"));
  return {};
}

}  // namespace

bool try_editor(std::string_view name, const fs::path& path) {
  static constexpr std::string_view kEditors[] = {"code", "cursor", "zed", "subl", "windsurf"};
  if (std::find(std::begin(kEditors), std::end(kEditors), name) == std::end(kEditors)) return false;
  std::string program(name);
  return spawn_detached(program.c_str(), path.string()).has_value();
}

bool reveal_only(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  std::string ext = ascii_ext(path);
  if (S_ISDIR(st.st_mode)) {
    if (in(ext, {"app", "bundle", "framework", "plugin", "kext", "pkg", "mpkg", "appex", "xpc", "prefpane",
                 "qlgenerator", "mdimporter", "saver", "service", "wdgt", "photoslibrary", "sparsebundle", "rtfd",
                 "pages", "numbers", "key", "xcodeproj", "xcworkspace", "playground", "scptd", "workflow", "action",
                 "lproj"}))
      return true;
    struct stat info;
    return ::stat((path / "Contents" / "Info.plist").c_str(), &info) == 0 ||
           ::stat((path / "Info.plist").c_str(), &info) == 0;
  }
  if (!S_ISREG(st.st_mode)) return true;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  Fd doc(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (doc.get() >= 0) {
    char head[12];
    ssize_t n = ::read(doc.get(), head, sizeof head);
    doc.reset();
    if (n == 12 && std::memcmp(head, "book\0\0\0\0mark", 12) == 0) return true;
  }
  // Only plain documents go to their default application; everything else (desktop
  // entries, scripts, files without an extension) might run code when "opened".
  return !in(ext, {"pdf",  "png",  "jpg",  "jpeg", "gif",  "webp", "heic",  "heif",     "tif",  "tiff", "bmp",
                   "avif", "ico",  "mp3",  "m4a",  "aac",  "wav",  "aif",   "aiff",     "flac", "ogg",  "opus",
                   "mp4",  "m4v",  "mov",  "webm", "mkv",  "avi",  "txt",   "md",       "markdown", "rtf", "csv",
                   "tsv",  "json", "yaml", "yml",  "toml", "log",  "ts",    "tsx",      "css",  "scss", "less",
                   "go",   "rs",   "java", "kt",   "swift", "c",   "h",     "cpp",      "hpp",  "m",    "mm",
                   "cs",   "sql",  "proto", "graphql", "docx", "xlsx", "pptx", "pages", "numbers", "key", "odt",
                   "ods",  "odp"});
}

bool runs_when_opened(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  // By name first: a guess from the contents alone could miss what the name makes runnable.
  if (in(ascii_ext(path), {"desktop", "exe", "msi", "com", "bat", "cmd", "scr", "pif", "lnk", "jar", "jnlp",
                           "appimage"}))
    return true;
  // The desktop decides by the type it reads off the name and the first bytes, so a program
  // (native or Windows) without its usual extension is caught here.
  char head[4096];
  ssize_t n = 0;
  Fd doc(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (doc.get() >= 0) {
    while ((n = ::read(doc.get(), head, sizeof head)) < 0 && errno == EINTR) {
    }
    if (n < 0) n = 0;
  }
  std::string name = path.filename().string();
  std::string type = glib::take(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head),
                                                     static_cast<gsize>(n), nullptr));
  // Scripts are subtypes of "application/x-executable" too, and open in an editor: only the
  // native program types themselves count, not what derives from them.
  for (const char* exact : {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib"})
    if (g_content_type_equals(type.c_str(), exact)) return true;
  for (const char* runs : {"application/x-desktop", "application/x-ms-dos-executable", "application/x-msi",
                           "application/x-ms-shortcut", "application/x-java-archive", "application/x-java-jnlp-file",
                           "application/vnd.appimage", "application/x-iso9660-appimage"})
    if (g_content_type_is_a(type.c_str(), runs)) return true;
  return false;
}

Status open_default(const fs::path& path) { return spawn_detached("xdg-open", path.string()); }

Result<SystemOpen> open_with_system(const fs::path& path) {
  if (runs_when_opened(path)) {
    if (auto r = reveal_path(path); !r) return fail(fmt::format("cannot open {}: {}", path.string(), r.error()));
    return SystemOpen::Revealed;
  }
  if (auto r = open_default(path); !r) return fail(fmt::format("cannot open {}: {}", path.string(), r.error()));
  return SystemOpen::Opened;
}

}  // namespace kivo::fsops
