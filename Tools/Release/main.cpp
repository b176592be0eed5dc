// velmo-release: makes, signs and checks releases of the hot-update code. See ReleaseTool.
#include "Tools/Release/ReleaseTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    return Velmo::Tools::ReleaseTool::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
