// kavrelrun: the CGI program that runs the product's Perl code. Its arguments are ignored and it
// never writes anything: its one report is its exit status.
#include "run.h"

int main() {
    try {
        return kavrel::launcher::RunInterpreter();
    } catch (...) {
        return -1;  // no memory for a path or the command line
    }
}
