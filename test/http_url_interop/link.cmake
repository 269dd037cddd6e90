# The differential table runs Python's urllib.parse through this interpreter.
target_compile_definitions(${target} PRIVATE TSRL_PYTHON3="${Python3_EXECUTABLE}"
                           TSRL_URLSPLIT="${dir}/urlsplit.py")
