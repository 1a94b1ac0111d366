/*
 * Passes the arguments on with default Settings and returns Main's result as exit code.
 */
#include "VellamoxCli.h"

int main(int argc, char** argv)
{
    return vellamoxcli::Main(argc, argv, vellamoxcli::Settings());
}
