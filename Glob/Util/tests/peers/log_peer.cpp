// A second process for the logging tests: starts logging with the library
// path given, reports "ready <pid>", then runs commands from standard input:
//   log <text>    writes <text> as a log line, answers "ok"
//   burst <n> <tag>  writes n lines "<tag> <i>", answers "ok"
//   quit
#include "Util/Log.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    CLogStuff::GetInstance()->Init(argv[1]);
    TrcMsg("%s", ""); // completes the process's record
    std::cout << "ready " << getpid() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "log") {
            std::string text = line.size() > 4 ? line.substr(4) : "";
            LogMsgLn("%s", text.c_str());
        } else if (cmd == "burst") {
            int n = 0;
            std::string tag;
            in >> n >> tag;
            for (int i = 0; i < n; ++i)
                LogMsgLn("%s %d", tag.c_str(), i);
        } else if (cmd == "quit") {
            break;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
