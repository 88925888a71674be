// The random bytes SQLCipher encrypts pages with, as built here: drawn from OpenSSL in large draws, each
// byte handed out once, and never the same bytes in a process made by fork as in its parent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

extern "C" int dorv_random_bytes(unsigned char* out, int length);

namespace {

std::string draw(int length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  EXPECT_EQ(dorv_random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length), 1);
  return bytes;
}

TEST(RandomDraws, EveryDrawIsNew) {
  // A page's 80 bytes, over several refills of the buffer, and sizes around and above a whole draw.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(draw(80)).second) << i;
  for (int length : {1, 16, 16383, 16384, 16385, 40000}) {
    const std::string bytes = draw(length);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(length));
    EXPECT_TRUE(seen.insert(bytes).second) << length;
  }
  EXPECT_EQ(draw(0), "");
}

TEST(RandomDraws, AForkedChildNeverRepeatsItsParentsBytes) {
  (void)draw(80);  // the parent has a buffer under way
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string bytes = draw(80);
    const bool sent = ::write(pipe_fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string from_child(80, '\0');
  ASSERT_EQ(::read(pipe_fds[0], from_child.data(), from_child.size()), 80);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(draw(80), from_child);
}

}  // namespace
