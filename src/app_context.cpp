#include "app_context.hpp"

namespace vantorlix {

framework::ApplicationContext generate_context() {
    framework::ApplicationContext context;
    context.config.product_name = "vantorlix-launcher";
    context.config.version = "0.3.1";
    context.config.identifier = "com.vantorlix-launcher.app";
    framework::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Vantorlix launcher";
    main.width = 900;
    main.height = 600;
    main.center = true;
    main.resizable = false;
    main.decorations = false;
    main.devtools = true;
    context.config.windows.push_back(main);
    context.package_info.name = "vantorlix-launcher";
    context.package_info.version = {0, 3, 1, {}, {}};
    return context;
}

}  // namespace vantorlix
