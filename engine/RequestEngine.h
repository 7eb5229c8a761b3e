#pragma once

class DBManager;

// Hands a project manager's requests to the request engine. Whoever creates
// project managers calls install once per manager (ProjectHost through its
// runtime setup, the test harness), before the manager's thread starts.
class RequestEngine
{
public:
    static void install(DBManager *manager);
};
