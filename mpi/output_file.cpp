// The output's temporary file and its rename.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string cannot_open(const char *name, int error) {
  return std::string("Cannot open ") + name + ": " + std::strerror(error) + "\n";
}

// The folder part of a path ("." for none) and the rest.
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its symbolic links and dot segments resolved, as far as it
// exists: a file yet to be made is its resolved folder and its name.
std::string resolved(const char *path) {
  char full[PATH_MAX];
  if (realpath(path, full) != nullptr) return full;
  if (realpath(folder_of(path).c_str(), full) != nullptr)
    return std::string(full) + "/" + base_of(path);
  return path;
}

// The permissions a new file gets from the umask.
mode_t default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool prepare_output(const char *name, int64_t bytes, output_plan *plan, std::string *error) {
  struct stat st;
  mode_t mode = default_mode();
  plan->target = name;
  if (stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = cannot_open(name, EISDIR);
      return false;
    }
    // A device or a pipe is no place for a rename (nor for the ranks'
    // offsets).
    if (!S_ISREG(st.st_mode)) {
      *error = std::string("Cannot write ") + name + ": it is not a regular file.\n";
      return false;
    }
    // A file the user may not write is not replaced either.
    if (access(name, W_OK) != 0) {
      *error = cannot_open(name, errno);
      return false;
    }
    // The output's link stays a link: the file it names is replaced.
    struct stat link;
    if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) plan->target = resolved(name);
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    *error = cannot_open(name, errno);
    return false;
  }

  std::string pattern = folder_of(plan->target) + "/." + base_of(plan->target) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = cannot_open(name, errno);
    return false;
  }
  plan->temporary = pattern;
  int failure = fchmod(fd, mode) != 0 ? errno : 0;
  // No room is a failure here; a file system that cannot reserve room
  // (EOPNOTSUPP) shows a full disk in the counts of the writes instead.
  if (failure == 0 && fallocate(fd, 0, 0, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    discard_output(*plan);
    char text[64];
    std::snprintf(text, sizeof text, "wrote 0 of %lld bytes", static_cast<long long>(bytes));
    *error =
        std::string("Cannot write ") + name + ": " + text + " (" + std::strerror(failure) + ").\n";
    return false;
  }
  return true;
}

bool finish_output(const output_plan &plan, const char *name, std::string *error) {
  if (std::rename(plan.temporary.c_str(), plan.target.c_str()) == 0) return true;
  *error = std::string("Cannot write ") + name + ": " + std::strerror(errno) + "\n";
  discard_output(plan);
  return false;
}

void discard_output(const output_plan &plan) {
  if (!plan.temporary.empty()) unlink(plan.temporary.c_str());
}

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}
