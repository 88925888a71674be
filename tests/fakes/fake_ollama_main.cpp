// A stand-in for the model server's `ollama` executable, for the managed-server tests.
// It insists on being started the way the program starts the real one: the single argument "serve",
// OLLAMA_HOST=127.0.0.1:{port} and a non-empty OLLAMA_MODELS. It then answers every GET with 200 on
// that address, and exits with a distinct code when anything is off (so a test sees it die).
// When FAKE_OLLAMA_RECORD names a file, one line "pid argv... | host | models" is appended to it.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <httplib.h>

int main(int argc, char** argv) {
  const char* host = std::getenv("OLLAMA_HOST");
  const char* models = std::getenv("OLLAMA_MODELS");
  if (const char* record = std::getenv("FAKE_OLLAMA_RECORD")) {
    std::ofstream out(record, std::ios::app);
    out << getpid();
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << " | " << (host ? host : "") << " | " << (models ? models : "") << '\n';
  }
  if (argc != 2 || std::string(argv[1]) != "serve") return 2;
  if (host == nullptr || std::string(host).rfind("127.0.0.1:", 0) != 0) return 3;
  if (models == nullptr || *models == '\0') return 4;
  int port = std::atoi(host + 10);
  if (port <= 0 || port > 65535) return 3;

  httplib::Server server;
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Ollama is running", "text/plain");
  });
  if (!server.bind_to_port("127.0.0.1", port)) return 5;
  server.listen_after_bind();
  return 0;
}
