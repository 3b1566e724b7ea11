// The program: everything happens in StartUp; the process ends right after it.
#include "app/exit_routines.h"
#include "app/start_up.h"
#include "generation/batch.h"

int main() {
    RaiseOpenFileLimit();
    EndProgram(StartUp());
}
