// tq5: the receiver service.
#include "app/Service.h"

int main(int argc, char** argv) { return ServiceMain(argc, argv); }
