// mkdisc: puts a PS-EXE on a bootable disc: an ISO 9660 tree with SYSTEM.CNF naming the executable (made by
// xorriso), and the same tree as raw Mode 2 Form 1 sectors with a cue sheet. Used by the build for the demo disc.
//
//   mkdisc INPUT.exe OUTPUT_DIR NAME      (writes NAME.iso, NAME.bin and NAME.cue)

#include "support/disc_generator.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace DG = DiscGenerator;

int main(int argc, char* argv[])
{
  if (argc != 4)
  {
    std::fprintf(stderr, "usage: mkdisc INPUT.exe OUTPUT_DIR NAME\n");
    return EXIT_FAILURE;
  }

  try
  {
    const std::filesystem::path out_dir = argv[2];
    const std::string name = argv[3];
    std::string exe_name;
    for (const char c : name)
      exe_name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    exe_name += ".EXE";

    const DG::Bytes exe = DG::ReadFile(argv[1]);
    if (exe.size() < 2048 || std::string(exe.begin(), exe.begin() + 8) != "PS-X EXE")
      throw std::runtime_error(std::string(argv[1]) + " is not a PS-EXE");

    const std::string cnf = "BOOT = cdrom:\\" + exe_name + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    const std::filesystem::path work = out_dir / (name + ".work");
    std::filesystem::create_directories(work);
    const DG::Bytes iso =
        DG::MakeIsoTree(work.string(), {{"SYSTEM.CNF", DG::Bytes(cnf.begin(), cnf.end())}, {exe_name, exe}}, "QBDEMO");
    std::filesystem::remove_all(work);

    DG::WriteFile((out_dir / (name + ".iso")).string(), iso);
    DG::WriteFile((out_dir / (name + ".bin")).string(), DG::Join(DG::WrapMode2Form1(iso)));
    const std::string cue = "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    DG::WriteFile((out_dir / (name + ".cue")).string(), std::string_view(cue));
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "mkdisc: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
