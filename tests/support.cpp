#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path() / "library-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

Result run(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
           const std::string& input) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // Feed the input and drain both outputs together, so no pipe fills up.
  Result result;
  std::size_t fed = 0;
  if (input.empty()) ::close(in[1]);
  bool inputOpen = !input.empty(), outOpen = true, errOpen = true;
  while (inputOpen || outOpen || errOpen) {
    pollfd fds[3] = {{inputOpen ? in[1] : -1, POLLOUT, 0}, {outOpen ? out[0] : -1, POLLIN, 0},
                     {errOpen ? err[0] : -1, POLLIN, 0}};
    ::poll(fds, 3, -1);
    if (inputOpen && fds[0].revents) {
      ssize_t wrote = ::write(in[1], input.data() + fed, std::min<std::size_t>(input.size() - fed, 65536));
      if (wrote > 0) fed += static_cast<std::size_t>(wrote);
      if (wrote <= 0 || fed == input.size()) {
        ::close(in[1]);
        inputOpen = false;
      }
    }
    char chunk[65536];
    for (auto [index, open, into] : {std::tuple{1, &outOpen, &result.out}, std::tuple{2, &errOpen, &result.err}}) {
      if (!*open || !fds[index].revents) continue;
      ssize_t got = ::read(fds[index].fd, chunk, sizeof chunk);
      if (got > 0) {
        into->append(chunk, static_cast<std::size_t>(got));
      } else {
        ::close(fds[index].fd);
        *open = false;
      }
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

lib::student student(const std::string& name, const std::string& username, const std::string& password, int age,
                     int semester, int enrollNo) {
  lib::student s;
  s.name = text(name);
  s.username = text(username);
  s.password = text(password);
  s.age = age;
  s.semester = semester;
  s.enrollNo = enrollNo;
  return s;
}

lib::employee employee(const std::string& name, const std::string& username, const std::string& password,
                       lib::date dob, int empId) {
  lib::employee e;
  e.name = text(name);
  e.username = text(username);
  e.password = text(password);
  e.dob = dob;
  e.empId = empId;
  return e;
}

lib::book book(const std::string& name, const std::string& author, const std::string& isbn, int quantity,
               float costPerUnit) {
  lib::book b;
  b.name = text(name);
  b.author = text(author);
  b.isbn = text(isbn);
  b.quantity = quantity;
  b.costPerUnit = costPerUnit;
  return b;
}

lib::bookStuMap issue(const std::string& isbn, int enrollNo, lib::date doi, lib::date dor) {
  lib::bookStuMap m;
  m.isbn = text(isbn);
  m.enrollNo = enrollNo;
  m.doi = doi;
  m.dor = dor;
  return m;
}

const std::string studentHeader = "\nName\t\tAge\tSem\tEnroll\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string bookHeader = "Name \t\t author \t ISBN \t Quantity \t Unit price\n" + std::string(55, '-') + "\n";
const std::string employeeHeader = "\nName\t\tEmpId\tDOB\t\tUsername\tpassword\n" + std::string(63, '-') + "\n";
const std::string issueHeader = "ISBN \t Enroll # \t DOI \t\t DOR \n" + std::string(54, '-') + "\n";

}  // namespace test
