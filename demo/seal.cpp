// A step of the build, run on the host: seal-demo UNSEALED SEALED.

#include "demo/seal.h"

#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream input(argv[1], std::ios::binary);
    std::vector<uint8_t> demo(std::istreambuf_iterator<char>(input), {});
    if (demo.size() <= SEAL_END)
        return 1;
    seal(demo);

    std::ofstream output(argv[2], std::ios::binary);
    output.write(reinterpret_cast<const char*>(demo.data()), std::ssize(demo));
    return output.flush() ? 0 : 1;
}
