// Builds one configuration file, as the installer host would, for timing from the outside.
#include <cstdio>

#include "kavrelsetup.h"
#include "support/settings.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TEMPLATE CONFIG\n", argv[0]);
        return 2;
    }
    InstallSettings settings = kavrel::test::SampleSettings();
    return KaBuildConfigFile(argv[1], argv[2], &settings) == 0 ? 0 : 1;
}
