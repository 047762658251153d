// Test fixture: a library database with the full schema in a temporary home, and its outbox; and
// a way to run one test again as an unprivileged user (file permissions do not stop root).
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

extern char** environ;

namespace qzv::database {

// Runs one test of this program again as the user "nobody", with one more environment entry;
// true when it passed.
inline bool passesAsNobody(const std::string& test, const std::string& environmentEntry) {
  char self[4096] = {0};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  std::string env = environmentEntry;
  std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                                   "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets another user reach a file: every folder above it searchable.
inline void openPathTo(const std::filesystem::path& file) {
  for (std::filesystem::path p = file.parent_path(); p != p.root_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
}


class TempLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    const std::filesystem::path file = home_->root() / "library.db";
    db_ = std::make_shared<LibraryDatabase>([file] { return openDatabaseFile(file, &runSchemaStep); });
  }
  void TearDown() override { core::runUntilComplete(db_->close()); }

  std::vector<SyncChangeLog> outbox() {
    return core::runUntilComplete(db_->run([](Connection& c) { return select<SyncChangeLog>(c, {}, "id"); }));
  }

  core::TempHome* home_ = nullptr;
  std::shared_ptr<LibraryDatabase> db_;
};

}  // namespace qzv::database
