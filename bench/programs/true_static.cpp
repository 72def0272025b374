// The static program the exec-gate benchmark starts: no loader, no libraries, so that what the
// gate adds is measured against the smallest exec there is.
int main()
{
    return 0;
}
