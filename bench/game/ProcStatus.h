// The process's memory as the game benches print it.
#pragma once

#include <fstream>
#include <string>

namespace gamebench {

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"); 0 when the line is missing.
inline double StatusMb(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024;
    return 0;
}

}  // namespace gamebench
