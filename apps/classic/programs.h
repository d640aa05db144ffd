// The entry points of the six classic programs: each main calls one.
#ifndef PYRA_APPS_PROGRAMS_H
#define PYRA_APPS_PROGRAMS_H

namespace pyra::classic {

int Pyrapak_Main(int argc, char* argv[]);
int Pyradec_Main(int argc, char* argv[]);
int Pyrachrom_Main(int argc, char* argv[]);
int Pyrachromdec_Main(int argc, char* argv[]);
int Pyrabinpak_Main(int argc, char* argv[]);
int Pyrabindec_Main(int argc, char* argv[]);

}  // namespace pyra::classic

#endif
