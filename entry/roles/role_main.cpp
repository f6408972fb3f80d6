// A role executable: everything it does happens behind its entry point.
extern "C" int HELMORA_ENTRY(int argc, char** argv);

int main(int argc, char** argv)
{
    return HELMORA_ENTRY(argc, argv);
}
