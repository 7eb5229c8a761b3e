/*
 * Runs the packet tests, then the client tests, and returns their summed failure counts.
 */
#include <QCoreApplication>

int runPacketTests(int argc, char **argv);
int runClientTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runPacketTests(argc, argv);
    failed += runClientTests(argc, argv);
    return failed;
}
