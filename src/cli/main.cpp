// qelorder: the command line of the order-processing component.
int main() { return 0; }
