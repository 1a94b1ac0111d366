/* Prints how many controller mappings SDL takes from a mappings file
 * (SDL_GameControllerAddMappingsFromFile), the way an application hands it
 * its gamecontrollerdb.txt. Exit status 1 when SDL cannot read the file.
 *
 *   cc scripts/count-sdl-mappings.c $(pkg-config --cflags --libs sdl2)
 *   ./a.out /usr/share/vellamox-kit-gallery/gamecontrollerdb.txt
 */
#include <SDL.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MAPPINGS-FILE\n", argv[0]);
        return 2;
    }
    /* Only SDL's own mapping list is needed, not the machine's devices. */
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL could not start: %s\n", SDL_GetError());
        return 1;
    }
    const int added = SDL_GameControllerAddMappingsFromFile(argv[1]);
    if (added < 0) {
        fprintf(stderr, "SDL could not read %s: %s\n", argv[1], SDL_GetError());
    } else {
        printf("%d\n", added);
    }
    SDL_Quit();
    return added < 0 ? 1 : 0;
}
