// The program of a module library's link check (link_check.cmake): it only
// has to link. Never run.
int main()
{
    return 0;
}
