// The output's temporary file and its rename.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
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
std::string joined(const std::string &folder, const std::string &name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where a write through `name` lands, as open(O_CREAT) gets there: the
// symbolic links at its end followed one by one, a dangling one to the
// file it names (the folders on the way are the system's to follow).  0,
// or the errno of a link that cannot be followed (ELOOP past the
// system's 40).
int follow_links(const char *name, std::string *path) {
  std::string at = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *path = at;
      return 0;
    }
    char to[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), to, sizeof to);
    if (n <= 0) return n < 0 ? errno : ENOENT;
    if (n == static_cast<ssize_t>(sizeof to)) return ENAMETOOLONG;
    const std::string link(to, static_cast<size_t>(n));
    at = link[0] == '/' ? link : joined(folder_of(at), link);
  }
  return ELOOP;
}

// The path with its symbolic links and dot segments resolved, as far as it
// exists: a file yet to be made is its resolved folder and its name.
std::string resolved(const std::string &path) {
  char full[PATH_MAX];
  if (realpath(path.c_str(), full) != nullptr) return full;
  if (realpath(folder_of(path).c_str(), full) != nullptr) return joined(full, base_of(path));
  return path;
}

// The permissions a new file gets from the umask.
mode_t default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary file that SIGINT and SIGTERM remove before they end the
// process as they would have.  mkstemp fills in the name in place, so a
// signal in between finds at worst the template, which is no file.
char removing[PATH_MAX];
constexpr int removing_signals[2] = {SIGINT, SIGTERM};
struct sigaction previous[2];
bool caught[2] = {false, false};

void remove_and_end(int sig) {
  unlink(removing);
  for (int k = 0; k < 2; ++k)
    if (removing_signals[k] == sig) sigaction(sig, &previous[k], nullptr);
  // Blocked while this runs: delivered again, as before, once it returns.
  raise(sig);
}

void catch_signals() {
  for (int k = 0; k < 2; ++k) {
    struct sigaction now;
    // An ignored signal (nohup) ends nothing, and stays ignored.
    if (sigaction(removing_signals[k], nullptr, &now) != 0 ||
        ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN))
      continue;
    struct sigaction mine = {};
    mine.sa_handler = remove_and_end;
    sigemptyset(&mine.sa_mask);
    caught[k] = sigaction(removing_signals[k], &mine, &previous[k]) == 0;
  }
}

void release_signals() {
  for (int k = 0; k < 2; ++k)
    if (caught[k]) sigaction(removing_signals[k], &previous[k], nullptr);
  caught[0] = caught[1] = false;
  removing[0] = '\0';
}

}  // namespace

bool prepare_output(const char *name, int64_t bytes, output_plan *plan, std::string *error) {
  const int unfollowed = follow_links(name, &plan->target);
  if (unfollowed != 0) {
    *error = cannot_open(name, unfollowed);
    return false;
  }
  struct stat st;
  const bool replaces = stat(plan->target.c_str(), &st) == 0;
  if (replaces) {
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
    if (access(plan->target.c_str(), W_OK) != 0) {
      *error = cannot_open(name, errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *error = cannot_open(name, errno);
    return false;
  }
  plan->mode = replaces ? st.st_mode & 07777 : default_mode();

  const std::string folder = folder_of(plan->target);
  const std::string pattern =
      (folder == "/" ? "" : folder) + "/." + base_of(plan->target) + ".XXXXXX";
  if (pattern.size() >= sizeof removing) {
    *error = cannot_open(name, ENAMETOOLONG);
    return false;
  }
  catch_signals();
  std::memcpy(removing, pattern.c_str(), pattern.size() + 1);
  int fd = mkstemp(removing);
  if (fd >= 0) {
    plan->temporary = removing;
    // Owner and group where the runner may set them; the mode comes after
    // the writes (finish_output), which would clear its set-ID bits.
    if (replaces && fchown(fd, st.st_uid, st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither: the runner's own, as for a file he makes.
    }
  } else {
    const int why = errno;
    release_signals();
    // A file the runner may write, in a folder where he may not make one:
    // written in place, as > would write it.
    if (why != EACCES || !replaces) {
      *error = cannot_open(name, why);
      return false;
    }
    fd = open(plan->target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = cannot_open(name, errno);
      return false;
    }
    plan->in_place = true;
    plan->temporary = plan->target;
  }
  plan->fd = fd;
  // No room is a failure here; a file system that cannot reserve room
  // (EOPNOTSUPP) shows a full disk in the counts of the writes instead.
  // In place the size stays, and with it what is there until written.
  const int keep = plan->in_place ? FALLOC_FL_KEEP_SIZE : 0;
  if (fallocate(fd, keep, 0, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    const int failure = errno;
    discard_output(*plan);
    char text[64];
    std::snprintf(text, sizeof text, "wrote 0 of %lld bytes", static_cast<long long>(bytes));
    *error =
        std::string("Cannot write ") + name + ": " + text + " (" + std::strerror(failure) + ").\n";
    return false;
  }
  return true;
}

bool finish_output(output_plan &plan, const char *name, int64_t bytes, std::string *error) {
  int failure = 0;
  if (plan.in_place ? ftruncate(plan.fd, bytes) != 0 : fchmod(plan.fd, plan.mode) != 0)
    failure = errno;
  if (close(plan.fd) != 0 && failure == 0) failure = errno;
  plan.fd = -1;
  if (failure == 0 && !plan.in_place &&
      std::rename(plan.temporary.c_str(), plan.target.c_str()) != 0)
    failure = errno;
  if (failure == 0) {
    release_signals();
    return true;
  }
  *error = std::string("Cannot write ") + name + ": " + std::strerror(failure) + "\n";
  discard_output(plan);
  return false;
}

void discard_output(output_plan &plan) {
  if (plan.fd >= 0) close(plan.fd);
  plan.fd = -1;
  if (!plan.in_place && !plan.temporary.empty()) unlink(plan.temporary.c_str());
  release_signals();
}

bool same_file(const char *a, const char *b) {
  std::string at_a = a, at_b = b;
  follow_links(a, &at_a);
  follow_links(b, &at_b);
  struct stat sa, sb;
  if (stat(at_a.c_str(), &sa) == 0 && stat(at_b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(at_a) == resolved(at_b);
}
