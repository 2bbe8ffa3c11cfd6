// The command-line tests' fixture: a fresh folder per test and the built
// kelvra-cli run in it as a user runs it, with a controlled environment.
#ifndef KELVRA_TESTS_CLI_CLI_FIXTURE_H_
#define KELVRA_TESTS_CLI_CLI_FIXTURE_H_

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra_cli_test {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::string> codepage_env;  // KELVRA_CODEPAGE
  std::string locale = "C.UTF-8";           // LC_ALL
  std::string stdin_bytes;
  bool stdin_pipe = false;                 // stdin_bytes through a pipe, not a file
  std::string stdout_path;                 // empty: captured
  int stdout_fd = -1;                      // when set, the tool's standard output
  std::string cwd;                         // empty: the test's own
  rlim_t file_size_limit = RLIM_INFINITY;  // ulimit -f, in bytes
  // Runs while the tool runs, before it is waited for.
  std::function<void(pid_t)> while_running;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvra-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A path in the work folder, as the tool is given it.
  std::string P(const std::string& name) const { return (work_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(work_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const { return ReadFile(work_ / name); }
  bool Exists(const std::string& name) const { return fs::exists(work_ / name); }
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    const fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
    std::ofstream(in, std::ios::binary) << options.stdin_bytes;
    std::string out_path = options.stdout_path.empty() ? out.string() : options.stdout_path;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (options.stdin_pipe) {
      EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    if (options.stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argv_strings = {KELVRA_CLI_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Only what the tool should see: a UTF-8 locale, the code page when a
    // test sets it, and the sanitizers' settings in a sanitizer build.
    std::vector<std::string> env_strings = {"LC_ALL=" + options.locale};
    if (options.codepage_env) env_strings.push_back("KELVRA_CODEPAGE=" + *options.codepage_env);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        env_strings.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    Result result;
    pid_t pid = 0;
    // The limit is inherited; this process writes nothing while it is set.
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    if (options.file_size_limit != RLIM_INFINITY) {
      struct rlimit limit = {options.file_size_limit, old_limit.rlim_max};
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    int spawn_error =
        posix_spawn(&pid, KELVRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawn_error, 0) << "cannot start " << KELVRA_CLI_PATH;
    if (spawn_error != 0) return result;
    if (options.stdin_pipe) {
      ::close(pipe_ends[0]);
      std::string_view rest = options.stdin_bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(pipe_ends[1], rest.data(), rest.size());
        if (n <= 0) break;  // the tool stopped reading
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(pipe_ends[1]);
    }
    if (options.while_running) options.while_running(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (options.stdout_path.empty() && options.stdout_fd < 0) result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  fs::path root_, work_;
};

}  // namespace kelvra_cli_test

#endif  // KELVRA_TESTS_CLI_CLI_FIXTURE_H_
