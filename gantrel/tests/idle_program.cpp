// A program that does nothing until it is ended: the tests copy it under the
// name of an outside program the watchdog starts without arguments.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
