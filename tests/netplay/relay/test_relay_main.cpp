// Our relay server as a program, for tests that run np_peer processes through it:
//   test_relay [--port N] [--silent] [--drop-forwarding] [--extra N] [--page N] [--deadline SECONDS]
// It binds 127.0.0.1 (port 0 takes a free one), prints "relay port=P" and runs until it is killed or the deadline
// passes.

#include "support/test_relay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv)
{
  TestRelay::Options options;
  int port = 0;
  int deadline = 120;
  for (int i = 1; i < argc; i++)
  {
    const auto next = [&]() { return (i + 1 < argc) ? std::atoi(argv[++i]) : 0; };
    if (!std::strcmp(argv[i], "--port"))
      port = next();
    else if (!std::strcmp(argv[i], "--silent"))
      options.silent = true;
    else if (!std::strcmp(argv[i], "--drop-forwarding"))
      options.drop_forwarding = true;
    else if (!std::strcmp(argv[i], "--extra"))
      options.extra_claimed_entries = static_cast<u32>(next());
    else if (!std::strcmp(argv[i], "--page"))
      options.entries_per_page = static_cast<u32>(next());
    else if (!std::strcmp(argv[i], "--deadline"))
      deadline = next();
    else
    {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  TestRelay relay;
  relay.SetOptions(options);
  if (port < 0 || port > 65535 || !relay.Start(static_cast<u16>(port)))
  {
    std::fprintf(stderr, "cannot bind the relay\n");
    return 1;
  }
  std::printf("relay port=%u\n", relay.GetPort());
  std::fflush(stdout);

  const std::time_t end = std::time(nullptr) + deadline;
  while (std::time(nullptr) < end)
    usleep(100 * 1000);
  relay.Stop();
  return 0;
}
