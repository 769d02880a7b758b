/*
 * Runs the GTK helper; the services are declared first because the app refers to them.
 */
#include "Helper/HostApp/GTK/NorvelSignHelperApp.hpp"
#include "Helper/HostApp/HelperSystemServices.hpp"

int main(int argc, char** argv)
{
    Helper::HelperSystemServices services;
    Helper::NorvelSignHelperApp app(services);
    return app.run(argc, argv);
}
